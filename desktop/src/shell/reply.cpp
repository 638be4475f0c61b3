/*
 * Holds either a JSON value or text written by this program, and produces both forms from either
 * one.
 */
#include "shell/reply.hpp"

namespace pexil::shell {

Reply Reply::written(std::string json_text) {
  return Reply(Written{std::move(json_text)});
}

std::string Reply::text() const {
  if (const auto* written = std::get_if<Written>(&content_)) {
    return written->text;
  }
  // The replace handler writes invalid UTF-8 as U+FFFD instead of throwing.
  return std::get<nlohmann::json>(content_).dump(-1, ' ', false,
                                                 nlohmann::json::error_handler_t::replace);
}

nlohmann::json Reply::value() const {
  if (const auto* written = std::get_if<Written>(&content_)) {
    // nlohmann::json::parse throws if the stored text is not valid JSON.
    return nlohmann::json::parse(written->text);
  }
  return std::get<nlohmann::json>(content_);
}

}  // namespace pexil::shell
