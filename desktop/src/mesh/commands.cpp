#include "mesh/commands.hpp"

#include <string>

#include "mesh/json_writer.hpp"

namespace pexil::mesh {

std::string format_ts(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto seconds = duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  if (seconds < 0) {
    seconds = 0;
  }
  const sys_days day{std::chrono::days(seconds / 86400)};
  const auto of_day = seconds % 86400;
  const year_month_day date(day);
  // Written digit by digit: every message carries one, and a general formatter costs more
  // than the rest of the message's own work. The clock ends in 2262, so four digits hold
  // every year.
  char text[] = "0000-00-00T00:00:00Z";
  const auto put = [&text](std::size_t at, long long value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
      text[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
  };
  put(0, static_cast<int>(date.year()), 4);
  put(5, static_cast<unsigned>(date.month()), 2);
  put(8, static_cast<unsigned>(date.day()), 2);
  put(11, of_day / 3600, 2);
  put(14, of_day % 3600 / 60, 2);
  put(17, of_day % 60, 2);
  return std::string(text, sizeof text - 1);
}

void mesh_join(Slot& slot, std::vector<std::string> chans) {
  std::lock_guard lock(slot.mutex);
  if (!slot.node) {
    return;
  }
  slot.node->replace_chans(chans);
  slot.node->broadcast(Chans{slot.node->id(), std::move(chans)});
}

Result<Msg> mesh_send(Slot& slot, const std::string& chan, const std::string& body,
                      const std::string& kind, const std::string& reply_to) {
  std::lock_guard lock(slot.mutex);
  if (!slot.node) {
    return fail("nearby mode is not running");
  }
  Mesh& node = *slot.node;
  auto id = rand_id(node.env());
  if (!id) {
    return std::move(id).take_error();
  }
  // Built in place as the frame, written, then handed back: the message is copied once less.
  Frame frame{Msg{"n_" + *id, chan, node.nick(), body, format_ts(node.env().clock->wall_now()),
                  kind, reply_to}};
  node.broadcast(frame);
  return std::get<Msg>(std::move(frame));
}

Result<void> mesh_send_to(Slot& slot, const std::string& peer, const std::string& t,
                          const nlohmann::json& d) {
  std::lock_guard lock(slot.mutex);
  if (!slot.node) {
    return fail("nearby mode is not running");
  }
  return slot.node->send_line_to(peer, send_to_line(t, d));
}

std::vector<PeerView> mesh_peers(Slot& slot) {
  std::lock_guard lock(slot.mutex);
  if (!slot.node) {
    return {};
  }
  return slot.node->peer_views();
}

}  // namespace pexil::mesh
