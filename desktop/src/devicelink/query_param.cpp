/*
 * Finds one named value in a browser's query string by walking its "&"-separated pieces and
 * decoding the first exact match.
 */
#include "devicelink/query_param.hpp"

#include "base/percent_encoding.hpp"
#include "base/utf8.hpp"

namespace pexil::devicelink {
namespace {

std::string decode_value(std::string_view raw) {
  return replace_invalid_utf8(form_decode(raw), Utf8Replacement::kPerMaximalSubpart);
}

}  // namespace

std::optional<std::string> param(std::string_view query, std::string_view name) {
  std::size_t begin = 0;
  while (true) {
    const std::size_t end = query.find('&', begin);
    const std::string_view piece =
        query.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    // A piece with no "=" never matches, so for "code&code=x" the name "code" gives "x"; an empty
    // query gives none.
    if (const std::size_t equals = piece.find('='); equals != std::string_view::npos) {
      if (piece.substr(0, equals) == name) {
        return decode_value(piece.substr(equals + 1));
      }
    }
    if (end == std::string_view::npos) {
      return std::nullopt;
    }
    begin = end + 1;
  }
}

}  // namespace pexil::devicelink
