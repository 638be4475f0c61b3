#pragma once
// The one bound on how deep the JSON that reaches commands may nest, shared by every
// transport: the page transport of the window shell and the input of `pexil-headless`.
// Arguments are handed to commands and may be written out again; pages never nest this deep.

#include <cstddef>
#include <string_view>

namespace pexil::shell {

inline constexpr std::size_t kMaxInputNesting = 512;

// Whether no array or object in the JSON text nests deeper than `limit` (strings are
// skipped, so brackets inside them do not count). Runs before parsing, in one pass.
bool nesting_within(std::string_view json_text, std::size_t limit = kMaxInputNesting);

}  // namespace pexil::shell
