#include "mesh/commands.hpp"

#include <fmt/format.h>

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
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     of_day / 3600, of_day % 3600 / 60, of_day % 60);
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
  Frame frame{
      Msg{"n_" + *id, chan, node.nick(), body, format_ts(node.env().wall_now()), kind, reply_to}};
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
