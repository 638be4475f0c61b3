/*
 * Tests `verify_update`, which checks a minisign signature over archive bytes against a base64
 * public key and the version that the update endpoint announced. It also tests `signed_version`,
 * which pulls that version out of a trusted comment. A suite-wide `MinisignKey` pair signs the
 * archive. Some tests reread the signature or key file that signing left on disk, alter a line and
 * pass the re-encoded text back. Both legacy and prehashed signatures are covered, and error texts
 * are compared word for word.
 */
#include "updater/minisign.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace pexil::updater {
namespace {

using testing::as_bytes;
using testing::MinisignKey;

class MinisignVerification : public ::testing::Test {
 protected:
  // The two keys are made once and shared by every test in the suite. A test that rereads
  // "data.sig" must do so right after its own `sign` call, because each call rewrites the file.
  static void SetUpTestSuite() {
    key_ = new MinisignKey();
    other_key_ = new MinisignKey();
  }
  // Static raw pointers are used because the keys must outlive the per-test fixture objects; they
  // are freed only here.
  static void TearDownTestSuite() {
    delete key_;
    delete other_key_;
  }
  static MinisignKey* key_;
  static MinisignKey* other_key_;
  const std::string archive_ = "the archive's bytes\n";
};
MinisignKey* MinisignVerification::key_ = nullptr;
MinisignKey* MinisignVerification::other_key_ = nullptr;

TEST_F(MinisignVerification, AcceptsBothKindsWithAndWithoutSignedVersion) {
  for (auto kind : {MinisignKey::Kind::kLegacy, MinisignKey::Kind::kPrehashed}) {
    // An empty comment has no version and is accepted. The other two comments carry the version
    // with or without a "v" prefix, and a timestamp field before it is skipped.
    for (const char* comment : {"", "timestamp:1\tversion:0.3.0", "version:v0.3.0"}) {
      auto signature = key_->sign(archive_, kind, comment);
      auto verified = verify_update(as_bytes(archive_), signature, key_->pubkey_base64(), "0.3.0");
      EXPECT_TRUE(verified) << verified.error() << " comment: " << comment;
    }
  }
}

TEST_F(MinisignVerification, RefusesChangedData) {
  for (auto kind : {MinisignKey::Kind::kLegacy, MinisignKey::Kind::kPrehashed}) {
    auto signature = key_->sign(archive_, kind);
    // Appending one byte is enough to fail, and the failure uses the generic verification text
    // rather than a more specific one.
    auto verified =
        verify_update(as_bytes(archive_ + "x"), signature, key_->pubkey_base64(), "0.3.0");
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error(), "The signature verification failed");
  }
}

TEST_F(MinisignVerification, RefusesAnotherKey) {
  auto signature = other_key_->sign(archive_, MinisignKey::Kind::kPrehashed);
  // A signature by the other key gets its own message, distinct from the generic verification
  // failure.
  auto verified = verify_update(as_bytes(archive_), signature, key_->pubkey_base64(), "0.3.0");
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error(),
            "The signature was created with a different key than the one provided");
}

TEST_F(MinisignVerification, RefusesAChangedTrustedComment) {
  auto signature_text = [&] {
    key_->sign(archive_, MinisignKey::Kind::kPrehashed, "version:0.3.0");
    return testing::read_file(key_->dir / "data.sig");
  }();
  auto at = signature_text.find("version:0.3.0");
  ASSERT_NE(at, std::string::npos);
  // 13 is the length of "version:0.3.0". The replacement has the same length, so only the trusted
  // comment changes. Because 0.3.1 is also announced, the rejection must come from the signature
  // over the comment, not from the version check.
  signature_text.replace(at, 13, "version:0.3.1");
  auto verified = verify_update(as_bytes(archive_), MinisignKey::base64_text(signature_text),
                                key_->pubkey_base64(), "0.3.1");
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error(), "The signature verification failed");
}

TEST_F(MinisignVerification, SignedVersionMustMatchTheAnnouncedOne) {
  struct Case {
    const char* field;
    const char* announced;
    bool accepted;
  };
  // Leading "v" letters do not block a match. Build metadata and pre-release suffixes do count as
  // differences. Text that is not a version still passes when it equals the announced text
  // exactly.
  const Case cases[] = {
      {"0.3.0", "0.3.1", false},         {"v0.3.0", "0.3.0", true},
      {"vv0.3.0", "v0.3.0", true},       {"0.3.0+build.1", "0.3.0", false},
      {"0.3.0-beta.1", "0.3.0", false},  {"not-a-version", "not-a-version", true},
      {"not-a-version", "0.3.0", false},
  };
  for (const auto& c : cases) {
    auto signature =
        key_->sign(archive_, MinisignKey::Kind::kPrehashed, std::string("version:") + c.field);
    auto verified =
        verify_update(as_bytes(archive_), signature, key_->pubkey_base64(), c.announced);
    EXPECT_EQ(verified.ok(), c.accepted) << c.field << " vs " << c.announced;
    // The message is checked only when a rejection was both expected and seen, so `error()` is
    // never read on a success.
    if (!c.accepted && !verified.ok()) {
      EXPECT_EQ(verified.error(), std::string("The update was signed for version ") + c.field +
                                      " but the update endpoint announced version " + c.announced +
                                      ". The endpoint response may have been tampered with to "
                                      "force installing a different release.");
    }
  }
}

TEST_F(MinisignVerification, MalformedInputsFailWithTheirTexts) {
  auto good_signature = key_->sign(archive_, MinisignKey::Kind::kLegacy);
  auto good_key = key_->pubkey_base64();
  auto encode = [](const std::string& text) { return MinisignKey::base64_text(text); };
  auto signature_text = testing::read_file(key_->dir / "data.sig");
  auto key_text = testing::read_file(key_->public_key);

  // The second line of the signature file is the base64 signature line. It is decoded with a
  // dereference, which assumes a freshly written file always decodes, and then changed at byte 1
  // and re-encoded.
  std::string unknown_algorithm = signature_text;
  {
    // Rewrite the signature line's algorithm bytes as "Ex".
    auto start = unknown_algorithm.find('\n') + 1;
    auto end = unknown_algorithm.find('\n', start);
    auto raw = *crypto::base64_decode(unknown_algorithm.substr(start, end - start));
    raw[1] = 'x';
    unknown_algorithm.replace(start, end - start, crypto::base64(raw));
  }
  std::string key_algorithm = key_text;
  {
    // Same edit as above on the public key file's second line, so the key reports an algorithm
    // that the signature does not use.
    auto start = key_algorithm.find('\n') + 1;
    auto end = key_algorithm.find('\n', start);
    auto raw = *crypto::base64_decode(key_algorithm.substr(start, end - start));
    raw[1] = 'D';
    key_algorithm.replace(start, end - start, crypto::base64(raw));
  }

  struct Case {
    std::string signature;
    std::string pubkey;
    std::string text;
  };
  // Bytes 0xFF and 0xFE can never start valid UTF-8, so decoding this signature yields text that
  // is rejected as not UTF-8.
  const std::string not_utf8 = encode("\xff\xfe untrusted comment");
  // An empty expected text means only that some error must be returned. Cutting the text at
  // "trusted comment" drops the trusted comment and everything after it.
  const Case cases[] = {
      {good_signature, "not base64!", ""},
      {"***", good_key, ""},
      {encode("just one line\n"), good_key, "Invalid encoding in minisign data"},
      {encode(signature_text.substr(0, signature_text.rfind("trusted comment"))), good_key,
       "Invalid encoding in minisign data"},
      {good_signature, encode("untrusted comment: x\nAAAA\n"), "Invalid encoding in minisign data"},
      {encode(unknown_algorithm), good_key,
       "This signature algorithm is not supported by this implementation"},
      {good_signature, encode(key_algorithm), "Unexpected signature algorithm"},
      {not_utf8, good_key,
       "failed to decode base64 pubkey or signature `" + not_utf8 +
           "`: the decoded bytes are not UTF-8 text. Check that it is a valid base64 string; the "
           "signature must be the contents of the signature file that the bundler generated, as "
           "a string"},
  };
  for (const auto& c : cases) {
    auto verified = verify_update(as_bytes(archive_), c.signature, c.pubkey, "0.3.0");
    ASSERT_FALSE(verified) << c.signature;
    if (!c.text.empty()) {
      EXPECT_EQ(verified.error(), c.text);
    } else {
      EXPECT_FALSE(verified.error().empty());
    }
  }
}

// Fields are split on tabs, and the first whose name is exactly "version" wins, with its value
// returned unchanged, leading "v" included. "file:version:0.3.0" does not match because that
// field's name is "file", and an empty comment gives no version.
TEST(SignedVersion, FirstVersionFieldOfTheTabSeparatedList) {
  EXPECT_EQ(signed_version("timestamp:1\tfile:x\tversion:0.3.0\tversion:9.9.9"), "0.3.0");
  EXPECT_EQ(signed_version("version:v1.0.0"), "v1.0.0");
  EXPECT_EQ(signed_version("timestamp:1\tfile:version:0.3.0"), std::nullopt);
  EXPECT_EQ(signed_version(""), std::nullopt);
}

}  // namespace
}  // namespace pexil::updater
