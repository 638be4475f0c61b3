#pragma once
// Wide scans over text for the JSON reader and writers and the UTF-8 check. Each answers
// the length of the run at the start of [p, end) that needs no byte-by-byte attention;
// they use AVX2 where the processor has it and SSE2 (every x86-64) otherwise.

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pexil {

// Up to the first quotation mark, backslash or control character (the bytes a JSON string
// may not hold raw), checking the UTF-8 of what it passes in the same scan. A malformed
// sequence ends the run there and sets `invalid_utf8`.
std::size_t string_run(const char* p, const char* end, bool& invalid_utf8);

// The same, for the common short string (member names, ids, times): the first 16 bytes are
// looked at here, inline, and only longer or non-ASCII runs go on to the full scan.
inline std::size_t short_string_run(const char* p, const char* end, bool& invalid_utf8) {
#if defined(__SSE2__)
  if (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A byte is a control character when its unsigned minimum with 0x1F is itself.
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
    const __m128i special =
        _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                           _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
    const auto special_mask = static_cast<unsigned>(_mm_movemask_epi8(special));
    if (special_mask != 0) {
      const unsigned length = static_cast<unsigned>(__builtin_ctz(special_mask));
      const auto high_mask = static_cast<unsigned>(_mm_movemask_epi8(bytes));
      if ((high_mask & ((1u << length) - 1)) == 0) {
        return length;
      }
    }
  }
#endif
  return string_run(p, end, invalid_utf8);
}

// Up to the first quotation mark, backslash or control character: the bytes the writers
// escape.
std::size_t unescaped_run(const char* p, const char* end);

// Up to the first byte of 0x80 or above.
std::size_t ascii_run(const char* p, const char* end);

// The same three scans with SSE2 only (byte by byte where there is no SSE2), whatever the
// processor has; the ones above use the widest it has. Each pair gives the same answers.
std::size_t string_run_baseline(const char* p, const char* end, bool& invalid_utf8);
std::size_t unescaped_run_baseline(const char* p, const char* end);
std::size_t ascii_run_baseline(const char* p, const char* end);

}  // namespace pexil
