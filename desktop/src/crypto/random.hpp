#pragma once
// Bytes from the operating system's random source (getentropy).

#include <cstdint>
#include <span>

#include "base/result.hpp"

namespace pexil::crypto {

// Fills `out`, asking the system for at most 256 bytes at a time. Fails with the system's
// error text.
Result<void> fill_random(std::span<std::uint8_t> out);

// The same bytes for identifiers that are made often (a message id each message): drawn
// from a pool of the calling thread's that one call of the system source refills, so that
// a six-byte id does not cost a system call of its own. A forked child starts with an
// empty pool, so it never repeats its parent's bytes. Not for keys or other secrets: those
// take fill_random, whose bytes stay nowhere else.
Result<void> fill_random_batched(std::span<std::uint8_t> out);

}  // namespace pexil::crypto
