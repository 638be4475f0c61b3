#pragma once
// The ipc scheme: pages POST a command's JSON arguments to "ipc://localhost/<command>" and
// the answer comes back as the response (200 and the JSON result, or an error status with
// the error text as the body).

#include <functional>
#include <optional>
#include <string>

#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include "description/permissions.hpp"
#include "shell/invocation.hpp"

namespace pexil::shell::gtk {

// A request that passed the transport's checks, before it becomes an Invocation.
struct IncomingInvocation {
  WebKitWebView* web_view = nullptr;  // the requesting web view
  std::string command;
  nlohmann::json args;                         // null when the body was no argument object
  std::optional<std::string> unreadable_args;  // then why, as Invocation carries it
  description::Origin origin = description::Origin::kRemote;
  Responder respond;  // may be called once, from any thread
};

// Main thread. Receives every request whose body was read and parsed.
using InvocationSink = std::function<void(IncomingInvocation)>;

// Registers the scheme on the context. The sink is kept for as long as the context lives.
void register_ipc_scheme(WebKitWebContext* context, InvocationSink sink);

}  // namespace pexil::shell::gtk
