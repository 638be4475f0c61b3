#include "base/byte_scan.hpp"

#include "base/utf8.hpp"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define PEXIL_SCAN_X86 1
#endif

namespace pexil {

namespace {

bool is_special(unsigned char byte) {
  return byte < 0x20 || byte == '"' || byte == '\\';
}

// Checks the UTF-8 sequences from `p` up to the next ASCII byte; answers where that byte
// is, or null when a sequence is not well formed.
const char* skip_utf8(const char* p, const char* end) {
  while (p < end && static_cast<unsigned char>(*p) >= 0x80) {
    const std::size_t length = utf8_sequence_length(reinterpret_cast<const unsigned char*>(p),
                                                    reinterpret_cast<const unsigned char*>(end));
    if (length == 0) {
      return nullptr;
    }
    p += length;
  }
  return p;
}

// The byte-by-byte scans: the non-ASCII tail of a string scan, and every scan where there
// are no wide registers.
std::size_t string_run_bytes(const char* p, const char* end, bool& invalid_utf8) {
  const char* start = p;
  while (p < end && !is_special(static_cast<unsigned char>(*p))) {
    if (static_cast<unsigned char>(*p) >= 0x80) {
      const char* next = skip_utf8(p, end);
      if (next == nullptr) {
        invalid_utf8 = true;
        break;
      }
      p = next;
    } else {
      ++p;
    }
  }
  return static_cast<std::size_t>(p - start);
}

#if !PEXIL_SCAN_X86
std::size_t unescaped_run_bytes(const char* p, const char* end) {
  const char* start = p;
  while (p < end && !is_special(static_cast<unsigned char>(*p))) {
    ++p;
  }
  return static_cast<std::size_t>(p - start);
}

std::size_t ascii_run_bytes(const char* p, const char* end) {
  const char* start = p;
  while (p < end && static_cast<unsigned char>(*p) < 0x80) {
    ++p;
  }
  return static_cast<std::size_t>(p - start);
}
#endif

#if PEXIL_SCAN_X86

// The SSE2 scans are inlined into the AVX2 ones that finish with them, so that there they
// are written with the AVX encoding: calling legacy-encoded SSE code from AVX code costs a
// state transition on every call, more than the whole scan of a short text.
#define PEXIL_SSE2_INLINE inline __attribute__((always_inline))

// Masks of one block: the special bytes and the bytes of 0x80 or above.
struct BlockMasks {
  unsigned special;
  unsigned high;
};

PEXIL_SSE2_INLINE BlockMasks masks_of(__m128i bytes) {
  // A byte is a control character when its unsigned minimum with 0x1F is itself.
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
  const __m128i special =
      _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                         _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
  return {static_cast<unsigned>(_mm_movemask_epi8(special)),
          static_cast<unsigned>(_mm_movemask_epi8(bytes))};
}

PEXIL_SSE2_INLINE BlockMasks masks_sse2(const char* p) {
  return masks_of(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The masks of the last bytes of a text, from `p` to `end` (fewer than 16), as if they
// began a block: no byte outside the text [begin, end) is read, and none is copied through
// memory first (loading bytes just stored stalls). Most ids, names and times are nothing
// but such a tail, so this is worth more than its size suggests.
PEXIL_SSE2_INLINE BlockMasks tail_masks_sse2(const char* begin, const char* p, const char* end) {
  const auto length = static_cast<unsigned>(end - p);
  if (end - begin >= 16) {
    // The text's last 16 bytes: the lanes before `p` were passed already.
    const BlockMasks masks = masks_sse2(end - 16);
    return {masks.special >> (16 - length), masks.high >> (16 - length)};
  }
  if (length >= 8) {
    // Two overlapping halves: lanes 8 to 15 are the bytes from end - 8.
    const __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    const __m128i last = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(end - 8));
    const BlockMasks masks = masks_of(_mm_unpacklo_epi64(first, last));
    const auto spread = [length](unsigned mask) {
      return (mask & 0xFF) | ((mask >> 8) << (length - 8));
    };
    return {spread(masks.special), spread(masks.high)};
  }
  if (length >= 4) {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::memcpy(&first, p, 4);
    std::memcpy(&last, end - 4, 4);
    const BlockMasks masks = masks_of(_mm_unpacklo_epi32(
        _mm_cvtsi32_si128(static_cast<int>(first)), _mm_cvtsi32_si128(static_cast<int>(last))));
    const auto spread = [length](unsigned mask) {
      return (mask & 0xF) | (((mask >> 4) & 0xF) << (length - 4));
    };
    return {spread(masks.special), spread(masks.high)};
  }
  BlockMasks masks{0, 0};
  for (unsigned i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(p[i]);
    masks.special |= static_cast<unsigned>(is_special(byte)) << i;
    masks.high |= static_cast<unsigned>(byte >= 0x80) << i;
  }
  return masks;
}

__attribute__((target("avx2"))) BlockMasks masks_avx2(const char* p) {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i control = _mm256_cmpeq_epi8(_mm256_min_epu8(bytes, _mm256_set1_epi8(0x1F)), bytes);
  const __m256i special =
      _mm256_or_si256(control, _mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('"')),
                                               _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\\'))));
  return {static_cast<unsigned>(_mm256_movemask_epi8(special)),
          static_cast<unsigned>(_mm256_movemask_epi8(bytes))};
}

// One step of a string scan over a block with a special or a high byte. Answers true when
// the run ends: at a special byte (`p` moved onto it) or at a malformed sequence. Otherwise
// `p` has moved past the block's first non-ASCII text, whose sequences are well formed.
bool settle_block(BlockMasks masks, const char*& p, const char* end, bool& invalid_utf8) {
  const unsigned special_at = masks.special != 0 ? __builtin_ctz(masks.special) : 64;
  const unsigned high_at = masks.high != 0 ? __builtin_ctz(masks.high) : 64;
  if (special_at < high_at) {
    p += special_at;
    return true;
  }
  const char* next = skip_utf8(p + high_at, end);
  if (next == nullptr) {
    invalid_utf8 = true;
    p += high_at;
    return true;
  }
  p = next;
  return false;
}

// Each SSE2 scan goes from `p`; `begin` is where the text starts, for the tail.
PEXIL_SSE2_INLINE std::size_t string_run_sse2(const char* begin, const char* p, const char* end,
                                              bool& invalid_utf8) {
  const char* start = p;
  while (end - p >= 16) {
    const BlockMasks masks = masks_sse2(p);
    if ((masks.special | masks.high) == 0) {
      p += 16;
    } else if (settle_block(masks, p, end, invalid_utf8)) {
      return static_cast<std::size_t>(p - start);
    }
  }
  if (p == end) {
    return static_cast<std::size_t>(p - start);
  }
  const BlockMasks masks = tail_masks_sse2(begin, p, end);
  const unsigned special_at = masks.special != 0 ? __builtin_ctz(masks.special) : 64;
  const unsigned high_at = masks.high != 0 ? __builtin_ctz(masks.high) : 64;
  if (special_at < high_at) {
    return static_cast<std::size_t>(p - start) + special_at;
  }
  if (high_at == 64) {
    return static_cast<std::size_t>(end - start);
  }
  return static_cast<std::size_t>(p - start) + string_run_bytes(p, end, invalid_utf8);
}

__attribute__((target("avx2"))) std::size_t string_run_avx2(const char* p, const char* end,
                                                            bool& invalid_utf8) {
  const char* start = p;
  while (end - p >= 32) {
    const BlockMasks masks = masks_avx2(p);
    if ((masks.special | masks.high) == 0) {
      p += 32;
    } else if (settle_block(masks, p, end, invalid_utf8)) {
      return static_cast<std::size_t>(p - start);
    }
  }
  return static_cast<std::size_t>(p - start) + string_run_sse2(start, p, end, invalid_utf8);
}

PEXIL_SSE2_INLINE std::size_t unescaped_run_sse2(const char* begin, const char* p,
                                                 const char* end) {
  const char* start = p;
  for (; end - p >= 16; p += 16) {
    const unsigned special = masks_sse2(p).special;
    if (special != 0) {
      return static_cast<std::size_t>(p - start) + static_cast<std::size_t>(__builtin_ctz(special));
    }
  }
  if (p == end) {
    return static_cast<std::size_t>(p - start);
  }
  const unsigned special = tail_masks_sse2(begin, p, end).special;
  return special != 0 ? static_cast<std::size_t>(p - start) + __builtin_ctz(special)
                      : static_cast<std::size_t>(end - start);
}

__attribute__((target("avx2"))) std::size_t unescaped_run_avx2(const char* p, const char* end) {
  const char* start = p;
  for (; end - p >= 32; p += 32) {
    const unsigned special = masks_avx2(p).special;
    if (special != 0) {
      return static_cast<std::size_t>(p - start) + static_cast<std::size_t>(__builtin_ctz(special));
    }
  }
  return static_cast<std::size_t>(p - start) + unescaped_run_sse2(start, p, end);
}

PEXIL_SSE2_INLINE std::size_t ascii_run_sse2(const char* begin, const char* p, const char* end) {
  const char* start = p;
  for (; end - p >= 16; p += 16) {
    const auto high = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
    if (high != 0) {
      return static_cast<std::size_t>(p - start) + static_cast<std::size_t>(__builtin_ctz(high));
    }
  }
  if (p == end) {
    return static_cast<std::size_t>(p - start);
  }
  const unsigned high = tail_masks_sse2(begin, p, end).high;
  return high != 0 ? static_cast<std::size_t>(p - start) + __builtin_ctz(high)
                   : static_cast<std::size_t>(end - start);
}

__attribute__((target("avx2"))) std::size_t ascii_run_avx2(const char* p, const char* end) {
  const char* start = p;
  for (; end - p >= 32; p += 32) {
    const auto high = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))));
    if (high != 0) {
      return static_cast<std::size_t>(p - start) + static_cast<std::size_t>(__builtin_ctz(high));
    }
  }
  return static_cast<std::size_t>(p - start) + ascii_run_sse2(start, p, end);
}

#if defined(PEXIL_SCAN_NO_AVX2)
// A build without the AVX2 path: the SSE2 scans serve every call (the test programs that run
// the reader and writers over them, whatever the processor has).
constexpr bool use_avx2 = false;
#else
bool processor_has_avx2() {
  // __builtin_cpu_init must run first when this runs as early as static initialisation.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}

// Decided once at start-up.
const bool use_avx2 = processor_has_avx2();
#endif

#endif

}  // namespace

std::size_t string_run_baseline(const char* p, const char* end, bool& invalid_utf8) {
#if PEXIL_SCAN_X86
  return string_run_sse2(p, p, end, invalid_utf8);
#else
  return string_run_bytes(p, end, invalid_utf8);
#endif
}

std::size_t unescaped_run_baseline(const char* p, const char* end) {
#if PEXIL_SCAN_X86
  return unescaped_run_sse2(p, p, end);
#else
  return unescaped_run_bytes(p, end);
#endif
}

std::size_t ascii_run_baseline(const char* p, const char* end) {
#if PEXIL_SCAN_X86
  return ascii_run_sse2(p, p, end);
#else
  return ascii_run_bytes(p, end);
#endif
}

std::size_t string_run(const char* p, const char* end, bool& invalid_utf8) {
#if PEXIL_SCAN_X86
  return use_avx2 ? string_run_avx2(p, end, invalid_utf8)
                  : string_run_sse2(p, p, end, invalid_utf8);
#else
  return string_run_bytes(p, end, invalid_utf8);
#endif
}

std::size_t unescaped_run(const char* p, const char* end) {
#if PEXIL_SCAN_X86
  return use_avx2 ? unescaped_run_avx2(p, end) : unescaped_run_sse2(p, p, end);
#else
  return unescaped_run_bytes(p, end);
#endif
}

std::size_t ascii_run(const char* p, const char* end) {
#if PEXIL_SCAN_X86
  return use_avx2 ? ascii_run_avx2(p, end) : ascii_run_sse2(p, p, end);
#else
  return ascii_run_bytes(p, end);
#endif
}

}  // namespace pexil
