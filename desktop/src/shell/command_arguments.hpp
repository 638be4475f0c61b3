#pragma once
// Decoding of a page command's arguments, one key at a time, for the application's commands
// and the facility commands alike. A refusal names the key and the command, so the page
// learns which argument was wrong.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace pexil::shell {

// Reads keys of one command's argument object.
class CommandArguments {
 public:
  CommandArguments(std::string_view command, const nlohmann::json& args)
      : command_(command), args_(args) {}

  // A JSON string, taken whole.
  Result<std::string> text(std::string_view key) const;
  // Missing or null: no value; a JSON string: its text; anything else refused.
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  // A JSON array of strings, possibly empty.
  Result<std::vector<std::string>> text_list(std::string_view key) const;
  // Any JSON value, null included; only a missing key is refused.
  Result<nlohmann::json> any(std::string_view key) const;

  // The refusal of the key's value for the given reason.
  Error refuse(std::string_view key, std::string_view reason) const;

 private:
  // The key's value, or the refusal for a missing key (or for arguments that are no object).
  Result<const nlohmann::json*> lookup(std::string_view key) const;

  std::string_view command_;
  const nlohmann::json& args_;
};

}  // namespace pexil::shell
