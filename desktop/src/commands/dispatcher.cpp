/*
 * Routes page commands through a fixed table of eleven rows. Each row names the command, where it
 * runs, whether it reads arguments, and the function that decodes, calls and answers. dispatch
 * finds the row and answers an unreadable body for commands that read arguments. It then runs
 * main-thread rows inline, short tasks on the runtime's pool, and waiting rows on threads of their
 * own. The operations sit in a shared const structure, so copies of the dispatcher and running
 * tasks all use the same ones.
 */
#include "commands/dispatcher.hpp"

#include <array>

#include <fmt/format.h>

#include "commands/js_log.hpp"
#include "shell/command_arguments.hpp"

namespace pexil::commands {
namespace {

using shell::CommandArguments;
using shell::Invocation;

void answer(Invocation& invocation, Answer result) {
  invocation.respond(std::move(result));
}

// The answer for a command whose operation slot was left empty, given only after its arguments
// decoded.
Error not_available(std::string_view command) {
  return fail(fmt::format("{} is not available in this build yet", command));
}

// Each row's body: decode in the listed order (stopping at the first refusal), call the
// operation, answer.

void run_js_log(const CommandOperations&, Invocation& inv) {
  // js_log has no operation slot: it writes to the native log directly.
  CommandArguments args("js_log", inv.args);
  auto level = args.text("level");
  if (!level) {
    return answer(inv, std::move(level).take_error());
  }
  auto message = args.text("message");
  if (!message) {
    return answer(inv, std::move(message).take_error());
  }
  js_log(*level, *message);
  answer(inv, Json(nullptr));
}

void run_mesh_start(const CommandOperations& ops, Invocation& inv) {
  auto nick = CommandArguments("mesh_start", inv.args).text("nick");
  if (!nick) {
    return answer(inv, std::move(nick).take_error());
  }
  // Arguments are decoded before the slot is checked, so a bad argument is reported even in a
  // build without the operation.
  if (!ops.mesh_start) {
    return answer(inv, not_available("mesh_start"));
  }
  answer(inv, ops.mesh_start(inv.handle, *nick));
}

void run_mesh_stop(const CommandOperations& ops, Invocation& inv) {
  if (!ops.mesh_stop) {
    return answer(inv, not_available("mesh_stop"));
  }
  answer(inv, ops.mesh_stop());
}

void run_mesh_join(const CommandOperations& ops, Invocation& inv) {
  auto chans = CommandArguments("mesh_join", inv.args).text_list("chans");
  if (!chans) {
    return answer(inv, std::move(chans).take_error());
  }
  if (!ops.mesh_join) {
    return answer(inv, not_available("mesh_join"));
  }
  answer(inv, ops.mesh_join(*chans));
}

void run_mesh_send(const CommandOperations& ops, Invocation& inv) {
  CommandArguments args("mesh_send", inv.args);
  std::array<std::string, 4> values;
  // Keys are read in the order of mesh_send's parameters, so values[0] to values[3] hold chan,
  // body, kind and replyTo. The first key that fails to decode answers the call.
  constexpr std::array<std::string_view, 4> kKeys = {"chan", "body", "kind", "replyTo"};
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    auto value = args.text(kKeys[i]);
    if (!value) {
      return answer(inv, std::move(value).take_error());
    }
    values[i] = std::move(*value);
  }
  if (!ops.mesh_send) {
    return answer(inv, not_available("mesh_send"));
  }
  answer(inv, ops.mesh_send(values[0], values[1], values[2], values[3]));
}

void run_mesh_send_to(const CommandOperations& ops, Invocation& inv) {
  CommandArguments args("mesh_send_to", inv.args);
  auto peer = args.text("peer");
  if (!peer) {
    return answer(inv, std::move(peer).take_error());
  }
  auto t = args.text("t");
  if (!t) {
    return answer(inv, std::move(t).take_error());
  }
  // d is taken as any JSON value and handed on without further decoding.
  auto d = args.any("d");
  if (!d) {
    return answer(inv, std::move(d).take_error());
  }
  if (!ops.mesh_send_to) {
    return answer(inv, not_available("mesh_send_to"));
  }
  answer(inv, ops.mesh_send_to(*peer, *t, *d));
}

void run_mesh_peers(const CommandOperations& ops, Invocation& inv) {
  if (!ops.mesh_peers) {
    return answer(inv, not_available("mesh_peers"));
  }
  answer(inv, ops.mesh_peers());
}

void run_check_for_updates(const CommandOperations& ops, Invocation& inv) {
  if (!ops.check_for_updates) {
    return answer(inv, not_available("check_for_updates"));
  }
  answer(inv, ops.check_for_updates(inv.handle));
}

void run_install_update(const CommandOperations& ops, Invocation& inv) {
  if (!ops.install_update) {
    return answer(inv, not_available("install_update"));
  }
  MaybeAnswer result = ops.install_update(inv.handle);
  // There are three outcomes. An error is answered, a value is answered, and an empty optional
  // leaves the call open.
  if (!result) {
    return answer(inv, std::move(result).take_error());
  }
  // Success restarts the application; the page's call stays open until then.
  if (result->has_value()) {
    answer(inv, std::move(**result));
  }
}

void run_start_device_link(const CommandOperations& ops, Invocation& inv) {
  CommandArguments args("start_device_link", inv.args);
  auto server = args.text("server");
  if (!server) {
    return answer(inv, std::move(server).take_error());
  }
  auto web = args.optional_text("web");
  if (!web) {
    return answer(inv, std::move(web).take_error());
  }
  if (!ops.start_device_link) {
    return answer(inv, not_available("start_device_link"));
  }
  // The invocation's responder goes to the operation, which answers from its token callback rather
  // than here.
  ops.start_device_link(inv.handle, *server, *web, inv.respond);
}

void run_convert_notify_to_panel(const CommandOperations& ops, Invocation& inv) {
  if (!ops.convert_notify_to_panel) {
    return answer(inv, not_available("convert_notify_to_panel"));
  }
  answer(inv, ops.convert_notify_to_panel(inv.handle));
}

// How a task row's task is scheduled: short tasks share the runtime's pool; a row that may
// wait minutes on the network or on a person runs on a thread of its own, so that any number
// of them cannot hold up the short ones.
enum class Lane { kNone, kShort, kWaiting };

// Whether a command reads keys of the page's argument object. One that does not ignores
// whatever the page sent, even a body that is no JSON at all.
enum class PageArguments { kNone, kRead };

// One table entry. lane matters only for kTask rows; main-thread rows carry kNone.
struct Row {
  std::string_view name;
  Runs runs;
  Lane lane;
  PageArguments arguments;
  void (*run)(const CommandOperations&, Invocation&);
};

// Adding a command means a row here, its run function, and a larger array size.
constexpr std::array<Row, 11> kRows = {{
    {"js_log", Runs::kTask, Lane::kShort, PageArguments::kRead, run_js_log},
    {"mesh_start", Runs::kMainThread, Lane::kNone, PageArguments::kRead, run_mesh_start},
    {"mesh_stop", Runs::kMainThread, Lane::kNone, PageArguments::kNone, run_mesh_stop},
    {"mesh_join", Runs::kMainThread, Lane::kNone, PageArguments::kRead, run_mesh_join},
    {"mesh_send", Runs::kMainThread, Lane::kNone, PageArguments::kRead, run_mesh_send},
    {"mesh_send_to", Runs::kMainThread, Lane::kNone, PageArguments::kRead, run_mesh_send_to},
    {"mesh_peers", Runs::kMainThread, Lane::kNone, PageArguments::kNone, run_mesh_peers},
    {"check_for_updates", Runs::kTask, Lane::kWaiting, PageArguments::kNone, run_check_for_updates},
    {"install_update", Runs::kTask, Lane::kWaiting, PageArguments::kNone, run_install_update},
    {"start_device_link", Runs::kTask, Lane::kWaiting, PageArguments::kRead, run_start_device_link},
    {"convert_notify_to_panel", Runs::kMainThread, Lane::kNone, PageArguments::kNone,
     run_convert_notify_to_panel},
}};

// A linear scan with exact comparison, so a lookup makes at most eleven string comparisons.
const Row* find_row(std::string_view name) {
  for (const Row& row : kRows) {
    if (row.name == name) {
      return &row;
    }
  }
  return nullptr;
}

}  // namespace

std::optional<Runs> command_runs(std::string_view name) {
  const Row* row = find_row(name);
  if (row == nullptr) {
    return std::nullopt;
  }
  return row->runs;
}

Dispatcher::Dispatcher(CommandOperations operations)
    : operations_(std::make_shared<const CommandOperations>(std::move(operations))) {}

bool Dispatcher::dispatch(Invocation& invocation) const {
  const Row* row = find_row(invocation.command);
  if (row == nullptr) {
    return false;
  }
  // The transport's refusal of a body it could not read, for a command that would read it.
  if (invocation.unreadable_args && row->arguments == PageArguments::kRead) {
    answer(invocation, fail(*invocation.unreadable_args));
    return true;
  }
  // Main-thread rows decode, run and answer before dispatch returns.
  if (row->runs == Runs::kMainThread) {
    row->run(*operations_, invocation);
    return true;
  }
  // The handle is copied out before the invocation is moved into a task, after which invocation
  // may no longer be used.
  shell::ShellHandle handle = invocation.handle;
  if (row->lane == Lane::kShort) {
    // The short task owns the invocation and answers it itself.
    handle.spawn_task(
        [operations = operations_, run = row->run,
         task_invocation = std::move(invocation)]() mutable { run(*operations, task_invocation); });
    return true;
  }
  // Kept here as well, so that a refused task can still be answered.
  auto waiting = std::make_shared<Invocation>(std::move(invocation));
  auto started = handle.spawn_waiting(
      [operations = operations_, run = row->run, waiting] { run(*operations, *waiting); });
  if (!started) {
    // When the runtime refuses the waiting thread, for example because too many wait already, its
    // error text answers the page at once.
    answer(*waiting, std::move(started).take_error());
  }
  return true;
}

shell::AppDispatcher Dispatcher::as_app_dispatcher() const {
  // The lambda holds a copy of the dispatcher that shares operations_ with this one, so it stays
  // usable after this object is gone.
  return [dispatcher = *this](Invocation& invocation) { return dispatcher.dispatch(invocation); };
}

}  // namespace pexil::commands
