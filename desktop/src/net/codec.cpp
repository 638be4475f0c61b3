/*
 * Wraps libsodium's SHA-256, Base64, hex and comparison functions for text and byte spans.
 */
#include "net/codec.hpp"

#include <sodium.h>

namespace pexil::net {
namespace {

std::string encode(std::span<const std::uint8_t> bytes, int variant) {
  // The length libsodium reports counts the terminating NUL, which is cut after encoding.
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  out.resize(out.size() - 1);  // the encoder's terminating NUL
  return out;
}

}  // namespace

Sha256 sha256(std::span<const std::uint8_t> bytes) {
  Sha256 digest;
  crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
  return digest;
}

Sha256 sha256(std::string_view text) {
  return sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string base64(std::span<const std::uint8_t> bytes) {
  return encode(bytes, sodium_base64_VARIANT_ORIGINAL);
}

std::string base64url(std::span<const std::uint8_t> bytes) {
  return encode(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Every four characters decode to at most three bytes, and three more bytes give room for a
  // last, partial group.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // When the end pointer is given, decoding can stop at a bad character. The end comparison turns
  // that stop into a failure, reported at the offset where it stopped.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    std::size_t offset = end ? static_cast<std::size_t>(end - text.data()) : 0;
    return fail("Invalid symbol or padding in Base64 text at offset " + std::to_string(offset));
  }
  out.resize(length);
  return out;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes.data(), bytes.size());
  out.pop_back();  // the encoder's terminating NUL
  return out;
}

bool same_secret(std::string_view a, std::string_view b) {
  // Lengths are compared first in plain code. sodium_memcmp then compares the bytes in time that
  // does not depend on where they differ.
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace pexil::net
