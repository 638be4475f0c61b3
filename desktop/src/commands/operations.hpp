#pragma once
// The operations behind the page commands other than `js_log`, as slots the start-up fills
// from the modules that implement them (mesh, updater, device link, notification panel).
// Each slot takes the decoded arguments in the order the command lists them; a slot left
// empty makes its command answer that it is not available in this build.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "shell/reply.hpp"
#include "shell/shell_handle.hpp"

namespace pexil::commands {

using Json = nlohmann::json;
// What a command answers: its JSON value (null for none) or a record's written text, or
// its error text.
using Answer = Result<shell::Reply>;
// For a command that may end without answering (an installation that restarts the
// application): nullopt means no answer is sent.
using MaybeAnswer = Result<std::optional<Json>>;
using AnswerCallback = std::function<void(Answer)>;

struct CommandOperations {
  std::function<Answer(const shell::ShellHandle&, const std::string& nick)> mesh_start;
  std::function<Answer()> mesh_stop;
  std::function<Answer(const std::vector<std::string>& chans)> mesh_join;
  std::function<Answer(const std::string& chan, const std::string& body, const std::string& kind,
                       const std::string& reply_to)>
      mesh_send;
  std::function<Answer(const std::string& peer, const std::string& t, const Json& d)> mesh_send_to;
  std::function<Answer()> mesh_peers;
  std::function<Answer(const shell::ShellHandle&)> check_for_updates;
  std::function<MaybeAnswer(const shell::ShellHandle&)> install_update;
  // Answers through the callback (once, from any thread) rather than by returning, so that
  // it can let its thread go before its last step has ended.
  std::function<void(const shell::ShellHandle&, const std::string& server,
                     const std::optional<std::string>& web, AnswerCallback answer)>
      start_device_link;
  std::function<Answer(const shell::ShellHandle&)> convert_notify_to_panel;
};

}  // namespace pexil::commands
