#pragma once
// Verification of minisign signatures (Ed25519 through libsodium): the public-key file,
// the signature file with its trusted comment and global signature, both the legacy kind
// (signed over the data) and the pre-hashed kind (signed over its BLAKE2b-512 digest).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace pexil::updater {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The texts of the public-key and signature files.
Result<MinisignPublicKey> parse_public_key(std::string_view file_text);
Result<MinisignSignature> parse_signature(std::string_view file_text);

// Key identifier, signature over the data, global signature over the signature and the
// trusted comment.
Result<void> verify_minisign(std::span<const std::uint8_t> data, const MinisignSignature& signature,
                             const MinisignPublicKey& key);

// The configured Base64 values: decoded, read as UTF-8 text, then as minisign files.
Result<std::string> decode_base64_text(std::string_view base64_value);

// The value of the trusted comment's first tab-separated field that begins with
// "version:", when there is one.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// The whole verification of a downloaded archive: key, signature, data, and the signed
// version against the version the endpoint announced.
Result<void> verify_update(std::span<const std::uint8_t> archive, std::string_view signature_base64,
                           std::string_view pubkey_base64, std::string_view announced_version);

}  // namespace pexil::updater
