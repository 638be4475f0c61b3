/*
 * Parses the two minisign file texts, checks a signature in two stages with libsodium's Ed25519,
 * and ties the result to the release the endpoint announced. verify_update runs the whole chain:
 * the Base64 key and signature are decoded to UTF-8 text and parsed as files. verify_minisign then
 * checks the key identifier, the signature over the archive (or over its BLAKE2b digest), and the
 * global signature over the signature plus the trusted comment. Only after all of that is the
 * trusted comment's version field compared, so a version is only ever read from a comment that the
 * key has signed.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include "base/semver.hpp"
#include "base/utf8.hpp"
#include "crypto/base64.hpp"

namespace pexil::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

Error invalid_encoding() {
  return fail("Invalid encoding in minisign data");
}

// Splits on '\n' and drops one trailing '\r' per line, so CRLF files read like LF files. A final
// newline adds no empty line, but blank lines in between stay as empty entries. Example:
// "a\r\nb\n" gives ["a", "b"].
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    if (end == std::string_view::npos) {
      break;
    }
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Returns nullopt both for invalid Base64 and for a wrong decoded length, so callers can index
// fixed offsets without further checks.
std::optional<std::vector<std::uint8_t>> decode_line(std::string_view line, std::size_t size) {
  auto bytes = crypto::base64_decode(line);
  if (!bytes || bytes->size() != size) {
    return std::nullopt;
  }
  return std::move(*bytes);
}

// sodium_init succeeds with 0, or with 1 when already initialized, and fails with -1. The
// function-local static runs it once per process, thread-safely, and caches the answer.
bool ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

Result<MinisignPublicKey> parse_public_key(std::string_view file_text) {
  auto lines = lines_of(file_text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return invalid_encoding();
  }
  // 42 bytes: two algorithm bytes, an 8-byte key identifier and the 32-byte Ed25519 public key.
  auto bytes = decode_line(lines[1], 2 + 8 + 32);
  if (!bytes) {
    return invalid_encoding();
  }
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return fail("Unexpected signature algorithm");
  }
  MinisignPublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

Result<MinisignSignature> parse_signature(std::string_view file_text) {
  auto lines = lines_of(file_text);
  // Four lines are required: untrusted comment, Base64 signature, trusted comment, Base64 global
  // signature.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return invalid_encoding();
  }
  // The signature line decodes to 74 bytes: two algorithm bytes, an 8-byte key identifier and a
  // 64-byte Ed25519 signature. The global signature is a bare 64 bytes.
  auto signature_bytes = decode_line(lines[1], 2 + 8 + 64);
  auto global_bytes = decode_line(lines[3], 64);
  if (!signature_bytes || !global_bytes) {
    return invalid_encoding();
  }
  MinisignSignature signature;
  const auto algorithm =
      std::string_view(reinterpret_cast<const char*>(signature_bytes->data()), 2);
  // "ED" marks the pre-hashed kind and "Ed" the legacy kind. Any other pair is refused here,
  // before verification is attempted.
  if (algorithm == "ED") {
    signature.prehashed = true;
  } else if (algorithm != "Ed") {
    return fail("This signature algorithm is not supported by this implementation");
  }
  std::copy_n(signature_bytes->begin() + 2, 8, signature.key_id.begin());
  std::copy_n(signature_bytes->begin() + 10, 64, signature.signature.begin());
  // Only the text after the prefix is kept, because these are exactly the bytes the global
  // signature covers.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::copy_n(global_bytes->begin(), 64, signature.global_signature.begin());
  return signature;
}

Result<void> verify_minisign(std::span<const std::uint8_t> data, const MinisignSignature& signature,
                             const MinisignPublicKey& key) {
  if (!ensure_sodium()) {
    return fail("The signature verification failed");
  }
  // A mismatched identifier fails before any cryptography, with its own message.
  if (signature.key_id != key.key_id) {
    return fail("The signature was created with a different key than the one provided");
  }
  int verified;
  if (signature.prehashed) {
    // crypto_generichash is BLAKE2b, and crypto_generichash_BYTES_MAX is 64, the unkeyed digest
    // length that pre-hashed signatures are made over.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(),
                                           key.key.data());
  } else {
    verified = crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(),
                                           key.key.data());
  }
  if (verified != 0) {
    return fail("The signature verification failed");
  }
  // The global message is the 64 signature bytes followed directly by the trusted comment bytes,
  // with no separator. Checking it is what makes the trusted comment, and the version field inside
  // it, tamper-evident.
  std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(),
                                  global_message.size(), key.key.data()) != 0) {
    return fail("The signature verification failed");
  }
  return {};
}

// A Base64 decoding failure is passed through unchanged. Only input that decodes but is not UTF-8
// gets the long explanatory message, which quotes the configured value.
Result<std::string> decode_base64_text(std::string_view base64_value) {
  auto bytes = crypto::base64_decode(base64_value);
  if (!bytes) {
    return std::move(bytes).take_error();
  }
  std::string text(bytes->begin(), bytes->end());
  if (!is_valid_utf8(text)) {
    return fail("failed to decode base64 pubkey or signature `" + std::string(base64_value) +
                "`: the decoded bytes are not UTF-8 text. Check that it is a valid base64 "
                "string; the signature must be the contents of the signature file that the "
                "bundler generated, as a string");
  }
  return text;
}

// Example: "timestamp:1\tfile:app.tar.gz\tversion:v1.2.0" yields "v1.2.0". A bare "version:"
// yields an empty string, and a comment without tabs is treated as a single field.
std::optional<std::string> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kPrefix = "version:";
  while (true) {
    auto end = trusted_comment.find('\t');
    auto field = trusted_comment.substr(0, end);
    if (field.starts_with(kPrefix)) {
      return std::string(field.substr(kPrefix.size()));
    }
    if (end == std::string_view::npos) {
      return std::nullopt;
    }
    trusted_comment.remove_prefix(end + 1);
  }
}

Result<void> verify_update(std::span<const std::uint8_t> archive, std::string_view signature_base64,
                           std::string_view pubkey_base64, std::string_view announced_version) {
  auto key_text = decode_base64_text(pubkey_base64);
  if (!key_text) {
    return std::move(key_text).take_error();
  }
  auto key = parse_public_key(*key_text);
  if (!key) {
    return std::move(key).take_error();
  }
  auto signature_text = decode_base64_text(signature_base64);
  if (!signature_text) {
    return std::move(signature_text).take_error();
  }
  auto signature = parse_signature(*signature_text);
  if (!signature) {
    return std::move(signature).take_error();
  }
  if (auto verified = verify_minisign(archive, *signature, *key); !verified) {
    return verified;
  }
  // If the trusted comment has no version field, the comparison is skipped and the update passes
  // on the signature alone.
  if (auto field = signed_version(signature->trusted_comment)) {
    auto signed_text = strip_leading_v(*field);
    auto announced_text = strip_leading_v(announced_version);
    // Both sides lose any leading "v" first, so "v1.2.0" and "1.2.0" compare equal. Every SemVer
    // part must then match, build metadata included.
    auto signed_semver = parse_semver(signed_text);
    auto announced_semver = parse_semver(announced_text);
    bool same;
    if (signed_semver && announced_semver) {
      const auto& a = *signed_semver;
      const auto& b = *announced_semver;
      same = a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.pre == b.pre &&
             a.build == b.build;
    } else {
      // If either side is not a semantic version, the unstripped texts must match exactly, leading
      // "v" included.
      same = *field == announced_version;
    }
    if (!same) {
      return fail("The update was signed for version " + *field +
                  " but the update endpoint announced version " + std::string(announced_version) +
                  ". The endpoint response may have been tampered with to force installing a "
                  "different release.");
    }
  }
  return {};
}

}  // namespace pexil::updater
