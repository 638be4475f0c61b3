/*
 * Tests unpack_update_archive on tar archives built in memory with TarBuilder and unpacked into a
 * TempFolder. One test checks where each kind of entry lands, and with what mode, once the leading
 * "Pexil" component is dropped. The others feed in hostile, misshaped or corrupt archives and
 * expect a failure with the destination left empty.
 */
#include "updater/archive.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixtures.hpp"

namespace pexil::updater {
namespace {

using testing::as_bytes;
using testing::snapshot;
using testing::TarBuilder;
using testing::TempFolder;
namespace fs = std::filesystem;

// Uses lstat so that a symlink reports its own mode rather than its target's. The mask keeps the
// permission, setuid, setgid and sticky bits and drops the file-type bits, so a 0755 file reads
// back as 0755. If lstat fails, info stays zeroed and the result is 0.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Each entry must appear without its first component, so "Pexil/bin/Pexil" lands at dir/bin/Pexil.
// The readme has no folder entries for its parents, and the symlinks must be kept relative,
// exactly as written.
TEST(UpdateArchive, FirstComponentIsDroppedAndEveryKindIsPlaced) {
  TempFolder dir;
  auto archive = TarBuilder()
                     .folder("Pexil")
                     .folder("Pexil/bin")
                     .file("Pexil/bin/Pexil", "#!/bin/sh\necho new\n", 0755)
                     .file("Pexil/share/pexil/readme.txt", "deep file, parents missing")
                     .file("Pexil/lib/libpexil.so.1", "library")
                     .symlink("Pexil/lib/libpexil.so", "libpexil.so.1")
                     .symlink("Pexil/share/pexil/bin-link", "../../bin")
                     .hardlink("Pexil/lib/copy.so", "Pexil/lib/libpexil.so.1")
                     .folder("Pexil/locked", 0555)
                     .file("Pexil/locked/inside", "written before the folder is locked")
                     .finish();
  ASSERT_TRUE(unpack_update_archive(as_bytes(archive), dir.path()));

  EXPECT_EQ(testing::read_file(dir / "bin/Pexil"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(mode_of(dir / "bin/Pexil"), 0755u);
  EXPECT_EQ(testing::read_file(dir / "share/pexil/readme.txt"), "deep file, parents missing");
  EXPECT_EQ(fs::read_symlink(dir / "lib/libpexil.so"), "libpexil.so.1");
  EXPECT_EQ(fs::read_symlink(dir / "share/pexil/bin-link"), "../../bin");
  // equivalent holds only when both names lead to the same file, so a copied file would fail here
  // where a real hard link passes.
  EXPECT_TRUE(fs::equivalent(dir / "lib/copy.so", dir / "lib/libpexil.so.1"));
  // Read together with the next check: a non-root process cannot write "inside" into a 0555
  // folder, so the folder's mode must be set after the entries below it are written.
  EXPECT_EQ(mode_of(dir / "locked"), 0555u);
  EXPECT_EQ(testing::read_file(dir / "locked/inside"), "written before the folder is locked");
  EXPECT_FALSE(fs::exists(dir / "Pexil"));
  // Writable again, so that the folder can be removed without privileges.
  fs::permissions(dir / "locked", fs::perms(0755));
}

TEST(UpdateArchive, HostileArchivesAreRefusedWholeBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::function<void(TarBuilder&)> add;
  };
  const Case cases[] = {
      {"dot-dot in the path", [](TarBuilder& t) { t.file("Pexil/../../escaped", "x"); }},
      {"dot-dot as first component", [](TarBuilder& t) { t.file("../escaped", "x"); }},
      {"absolute path", [](TarBuilder& t) { t.file("/tmp/escaped", "x"); }},
      {"absolute after first component", [](TarBuilder& t) { t.file("Pexil//tmp/escaped", "x"); }},
      {"absolute link target", [](TarBuilder& t) { t.symlink("Pexil/etc", "/etc"); }},
      {"link climbing out", [](TarBuilder& t) { t.symlink("Pexil/bin/up", "../../outside"); }},
      {"link climbing after descending",
       [](TarBuilder& t) {
         // Read as text, "here/../x" reduces to "x" inside the folder. Through the link "here" to
         // ".", it resolves one level above the folder, and the case expects a refusal.
         t.symlink("Pexil/here", ".");
         t.symlink("Pexil/out", "here/../x");
       }},
      {"entry below a link",
       [](TarBuilder& t) {
         // The link "lib" points at "share", which is inside, yet the entry below it would be
         // written through the link.
         t.symlink("Pexil/lib", "share");
         t.file("Pexil/lib/through", "x");
       }},
      {"hard link to outside", [](TarBuilder& t) { t.hardlink("Pexil/passwd", "/etc/passwd"); }},
      {"hard link climbing", [](TarBuilder& t) { t.hardlink("Pexil/passwd", "Pexil/../../x"); }},
      {"hard link to a link",
       [](TarBuilder& t) {
         // This link resolves inside, since bin/../x is just x, so the refusal rests on
         // hard-linking to a symlink.
         t.symlink("Pexil/bin/l", "../x");
         t.hardlink("Pexil/l2", "Pexil/bin/l");
       }},
      {"hard link to nothing in the archive",
       [](TarBuilder& t) { t.hardlink("Pexil/x", "Pexil/not-there"); }},
      {"character device", [](TarBuilder& t) { t.special("Pexil/null", AE_IFCHR); }},
      {"block device", [](TarBuilder& t) { t.special("Pexil/disk", AE_IFBLK); }},
      {"named pipe", [](TarBuilder& t) { t.special("Pexil/fifo", AE_IFIFO); }},
  };
  for (const auto& c : cases) {
    TempFolder dir;
    fs::create_directory(dir / "new");
    TarBuilder builder;
    // Harmless entries first: they must not be written either.
    builder.folder("Pexil").file("Pexil/bin/Pexil", "new", 0755);
    c.add(builder);
    builder.file("Pexil/after", "after");
    auto archive = builder.finish();
    // The destination is dir/new, so an entry that climbs one level, such as "Pexil/../../escaped"
    // becoming "../escaped", would land in dir where the snapshot sees it.
    auto unpacked = unpack_update_archive(as_bytes(archive), dir / "new");
    EXPECT_FALSE(unpacked) << c.name;
    EXPECT_TRUE(fs::is_empty(dir / "new")) << c.name;
    EXPECT_EQ(snapshot(dir.path()).size(), 1u) << c.name;  // only "new" itself
  }
}

// The archive holds the install folder's own form: one folder named "Pexil".
TEST(UpdateArchive, EntriesOutsideOneFolderNamedPexilRefuseTheArchive) {
  struct Case {
    const char* name;
    std::function<void(TarBuilder&)> add;
    // The refusal quotes the first offending entry in archive order, with a folder keeping its
    // trailing slash, as in "Pexil-0.3.0/".
    std::string entry;  // the entry the refusal names
  };
  const Case cases[] = {
      {"a folder named otherwise",
       [](TarBuilder& t) { t.folder("Pexil-0.3.0").file("Pexil-0.3.0/bin/Pexil", "new", 0755); },
       "Pexil-0.3.0/"},
      {"a second folder beside it",
       [](TarBuilder& t) {
         t.folder("Pexil").file("Pexil/bin/Pexil", "new", 0755).file("home/.profile", "x");
       },
       "home/.profile"},
      {"a file beside it",
       [](TarBuilder& t) { t.folder("Pexil").file("Pexil/bin/Pexil", "new", 0755).file("x", "x"); },
       "x"},
  };
  for (const auto& c : cases) {
    TempFolder dir;
    fs::create_directory(dir / "new");
    TarBuilder builder;
    c.add(builder);
    auto unpacked = unpack_update_archive(as_bytes(builder.finish()), dir / "new");
    ASSERT_FALSE(unpacked) << c.name;
    EXPECT_EQ(
        unpacked.error(),
        "the update archive holds an entry outside its one folder named Pexil: `" + c.entry + "`")
        << c.name;
    EXPECT_TRUE(fs::is_empty(dir / "new")) << c.name;
  }
}

TEST(UpdateArchive, CorruptDataFailsWithTheReadersText) {
  TempFolder dir;
  // Fills the bytes from a linear congruential sequence, taking the top eight bits of each state.
  // Such data barely compresses, so cutting the archive in half ends it inside the file data.
  std::string incompressible(100000, '\0');
  std::uint32_t state = 12345;
  for (auto& c : incompressible) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  auto archive = TarBuilder().folder("Pexil").file("Pexil/a", incompressible).finish();
  // Two inputs: bytes that are no archive at all, and the first half of a valid one. Only a
  // non-empty error is required, since its wording comes from the archive reader.
  for (auto bytes : {std::string("not an archive at all"), archive.substr(0, archive.size() / 2)}) {
    auto unpacked = unpack_update_archive(as_bytes(bytes), dir.path());
    ASSERT_FALSE(unpacked) << bytes.size();
    EXPECT_FALSE(unpacked.error().empty());
  }
}

}  // namespace
}  // namespace pexil::updater
