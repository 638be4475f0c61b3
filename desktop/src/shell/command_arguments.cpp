/*
 * Decodes one key of a command's JSON argument object per call. Each accessor goes through lookup
 * to check that the arguments are an object and that the key exists, then checks the value's JSON
 * type. Every failure is formatted by refuse, e.g. "invalid args `id` for command `open`: expected
 * a string, found number".
 */
#include "shell/command_arguments.hpp"

#include <fmt/format.h>

namespace pexil::shell {
namespace {

// Gives nlohmann's type name, such as "object", "array", "null" or "number", for use in refusal
// texts.
std::string_view kind_name(const nlohmann::json& value) {
  return value.type_name();
}

}  // namespace

Error CommandArguments::refuse(std::string_view key, std::string_view reason) const {
  return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason));
}

Result<const nlohmann::json*> CommandArguments::lookup(std::string_view key) const {
  if (!args_.is_object()) {
    return refuse(key,
                  fmt::format("the arguments must be a JSON object, found {}", kind_name(args_)));
  }
  // A key present with a null value counts as found here, unlike in optional_text.
  auto found = args_.find(key);
  if (found == args_.end()) {
    return refuse(key, fmt::format("missing required key `{}`", key));
  }
  // The pointer points into args_, which is only referenced, so it stays valid only while the
  // caller's JSON lives.
  return &*found;
}

Result<std::string> CommandArguments::text(std::string_view key) const {
  auto value = lookup(key);
  if (!value) {
    return std::move(value).take_error();
  }
  if (!(*value)->is_string()) {
    return refuse(key, fmt::format("expected a string, found {}", kind_name(**value)));
  }
  return (*value)->get<std::string>();
}

Result<std::optional<std::string>> CommandArguments::optional_text(std::string_view key) const {
  if (!args_.is_object()) {
    // Calls lookup only for its non-object refusal, so the wording matches the other accessors.
    return std::move(lookup(key)).take_error();
  }
  auto found = args_.find(key);
  // Missing and null both give an empty optional, so a page may omit the key or send null.
  if (found == args_.end() || found->is_null()) {
    return std::optional<std::string>();
  }
  if (!found->is_string()) {
    return refuse(key, fmt::format("expected a string or null, found {}", kind_name(*found)));
  }
  return std::optional<std::string>(found->get<std::string>());
}

Result<std::vector<std::string>> CommandArguments::text_list(std::string_view key) const {
  auto value = lookup(key);
  if (!value) {
    return std::move(value).take_error();
  }
  const nlohmann::json& list = **value;
  if (!list.is_array()) {
    return refuse(key, fmt::format("expected an array of strings, found {}", kind_name(list)));
  }
  std::vector<std::string> texts;
  texts.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Stops at the first non-string element: ["a", 3] is refused with index 1, found number.
    if (!list[i].is_string()) {
      return refuse(key,
                    fmt::format("expected a string at index {}, found {}", i, kind_name(list[i])));
    }
    texts.push_back(list[i].get<std::string>());
  }
  return texts;
}

Result<nlohmann::json> CommandArguments::any(std::string_view key) const {
  auto value = lookup(key);
  if (!value) {
    return std::move(value).take_error();
  }
  // Returns a copy, so the value outlives the argument object.
  return **value;
}

}  // namespace pexil::shell
