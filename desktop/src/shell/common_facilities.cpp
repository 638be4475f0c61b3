/*
 * Answers the facility commands shared by every shell. CommonFacilities::handle matches the
 * command name and passes the invocation to one helper per command. Each helper reads its
 * arguments through CommandArguments and answers with the first argument error. Opening an address
 * and showing a notification move the invocation's respond callback into a task spawned on the
 * handle, so the FacilityServices function runs there and answers from there. The event commands
 * check the name with valid_event_name and answer with the result of the handle's emit call. The
 * permission queries answer fixed values without asking the system.
 */
#include "shell/common_facilities.hpp"

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/command_arguments.hpp"

namespace pexil::shell {
namespace {

using Json = nlohmann::json;

void answer(Invocation& invocation, Result<Json> result) {
  invocation.respond(std::move(result));
}

// Turns a void result into an answer: JSON null on success, or a failure that carries the error's
// text.
void answer_void(Invocation& invocation, const Result<void>& result) {
  if (result) {
    answer(invocation, Json(nullptr));
  } else {
    answer(invocation, fail(result.error()));
  }
}

// The event's name, checked: the name ends up in the script that delivers the event to
// each page, so it is kept to the characters event names are made of.
Result<std::string> event_name(const CommandArguments& args) {
  // A missing "event" key skips the format check: the error result is returned as it is, so the
  // page sees the missing-argument message.
  auto name = args.text("event");
  if (name && !valid_event_name(*name)) {
    return args.refuse("event", "event names may hold only letters, digits, '-', '/', ':' and '_'");
  }
  return name;
}

// An absent "payload" key and an explicit null both reach the emit as null, so the pages cannot
// tell them apart.
Json payload_of(const Json& args) {
  auto found = args.find("payload");
  return found == args.end() ? Json(nullptr) : *found;
}

void open_url(const FacilityServices& services, Invocation& inv) {
  CommandArguments args(inv.command, inv.args);
  auto url = args.text("url");
  if (!url) {
    return answer(inv, std::move(url).take_error());
  }
  // The handler to open with is the system's choice here; the key is only checked.
  auto with = args.optional_text("with");
  if (!with) {
    return answer(inv, std::move(with).take_error());
  }
  // The scope is checked only after "url" and "with" have both been read, so an argument error is
  // reported before a refusal.
  if (!inv.handle.description().permissions.opener_allows(*url)) {
    return answer(inv, fail("Not allowed to open url " + *url));
  }
  // The task captures the service function by copy, the address and the respond callback, and
  // never `inv`, so it does not depend on the invocation once open_url has returned.
  ShellHandle handle = inv.handle;
  handle.spawn_task(
      [open = services.open_url, address = std::move(*url), respond = std::move(inv.respond)] {
        Result<void> opened = open(address);
        respond(opened ? Result<Json>(Json(nullptr)) : Result<Json>(fail(opened.error())));
      });
}

void notify(const FacilityServices& services, Invocation& inv) {
  CommandArguments args(inv.command, inv.args);
  auto title = args.text("title");
  if (!title) {
    return answer(inv, std::move(title).take_error());
  }
  auto body = args.optional_text("body");
  if (!body) {
    return answer(inv, std::move(body).take_error());
  }
  ShellHandle handle = inv.handle;
  handle.spawn_task([show = services.notify,
                     notification = Notification{std::move(*title), std::move(*body)},
                     respond = std::move(inv.respond)] {
    Result<void> shown = show(notification);
    respond(shown ? Result<Json>(Json(nullptr)) : Result<Json>(fail(shown.error())));
  });
}

void emit(Invocation& inv) {
  CommandArguments args(inv.command, inv.args);
  auto name = event_name(args);
  if (!name) {
    return answer(inv, std::move(name).take_error());
  }
  // Emits to every web view; a failed emit is answered with its error text instead of null.
  answer_void(inv, inv.handle.emit_all(*name, payload_of(inv.args)));
}

void emit_to(Invocation& inv) {
  CommandArguments args(inv.command, inv.args);
  auto target = args.text("target");
  if (!target) {
    return answer(inv, std::move(target).take_error());
  }
  auto name = event_name(args);
  if (!name) {
    return answer(inv, std::move(name).take_error());
  }
  answer_void(inv, inv.handle.emit_to(*target, *name, payload_of(inv.args)));
}

}  // namespace

// Accepts only non-empty ASCII names: "app:ready/v2_x-y" passes, "a b" fails on the space, and any
// byte of a multi-byte UTF-8 character fails because it lies outside every range.
bool valid_event_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

CommonFacilities::CommonFacilities(FacilityServices services) : services_(std::move(services)) {}

// False means the command is not one of these and nothing was answered; true means it was
// answered, or its answer was handed to a task.
bool CommonFacilities::handle(Invocation& invocation) {
  const std::string& name = invocation.command;
  if (name == "plugin:opener|open_url") {
    open_url(services_, invocation);
  } else if (name == "plugin:notification|is_permission_granted") {
    // Permission is reported as granted without asking the system.
    answer(invocation, Json(true));
  } else if (name == "plugin:notification|request_permission") {
    answer(invocation, Json("granted"));
  } else if (name == "plugin:notification|notify") {
    notify(services_, invocation);
  } else if (name == "plugin:event|emit") {
    emit(invocation);
  } else if (name == "plugin:event|emit_to") {
    emit_to(invocation);
  } else {
    return false;
  }
  return true;
}

}  // namespace pexil::shell
