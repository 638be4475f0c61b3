#pragma once
// What a page command answers on success, as the page receives it: a JSON value, or JSON
// text that this program's own record writer has already written. Records keep their
// members in their own order, which a nlohmann::json value would sort by name, so they
// travel as text and every transport hands that text on unchanged.

#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace pexil::shell {

class Reply {
 public:
  // Most commands answer a value; null for a command that returns nothing.
  Reply(nlohmann::json value) : content_(std::move(value)) {}

  // Compact JSON text written by this program (valid UTF-8, never text from outside).
  static Reply written(std::string json_text);

  // The compact JSON text the page receives. In a value, text that is not valid UTF-8
  // comes out with U+FFFD in place of the bad bytes: answers carry what peers and pages sent.
  std::string text() const;
  // The answer as a value (written text read back).
  nlohmann::json value() const;

 private:
  struct Written {
    std::string text;
  };
  explicit Reply(Written written) : content_(std::move(written)) {}

  std::variant<nlohmann::json, Written> content_;
};

}  // namespace pexil::shell
