#include "updater/install.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace pexil::updater {
namespace {

using testing::as_bytes;
using testing::snapshot;
using testing::TarBuilder;
using testing::TempDir;
namespace fs = std::filesystem;

// A running install folder <root>/apps/Pexil with its program, and the archive of a newer
// one.
struct InstalledApp {
  TempDir root;
  fs::path folder = root / "apps/Pexil";
  fs::path executable = folder / "bin/Pexil";
  fs::path temp = root / "tmp";

  InstalledApp() {
    testing::write_file(executable, "#!/bin/sh\necho 0.2.9\n", 0755);
    testing::write_file(folder / "share/old-only.txt", "gone after the update");
    fs::create_directories(temp);
  }
  InstallEnvironment environment() const { return {executable, temp, "pkexec", nullptr}; }

  static std::string new_version_archive() {
    return TarBuilder()
        .folder("Pexil")
        .file("Pexil/bin/Pexil", "#!/bin/sh\necho 0.3.0\n", 0755)
        .file("Pexil/share/new-only.txt", "new")
        .finish();
  }
};

TEST(UpdateInstall, ReplacesTheRunningFolderAndCleansUp) {
  InstalledApp app;
  fs::permissions(app.folder, fs::perms(0751));
  ASSERT_TRUE(
      install_update_archive(as_bytes(InstalledApp::new_version_archive()), app.environment()));
  EXPECT_EQ(testing::run(app.executable.string()), "0.3.0\n");
  EXPECT_TRUE(fs::exists(app.folder / "share/new-only.txt"));
  EXPECT_FALSE(fs::exists(app.folder / "share/old-only.txt"));
  EXPECT_EQ(fs::status(app.folder).permissions(), fs::perms(0751));
  EXPECT_TRUE(fs::is_empty(app.temp));
  EXPECT_EQ(snapshot(app.root / "apps").size(), snapshot(app.folder).size() + 1);
}

TEST(UpdateInstall, HostileArchiveLeavesTheRunningFolderUnchanged) {
  const std::function<void(TarBuilder&)> hostile[] = {
      [](TarBuilder& t) { t.file("Pexil/../../../escaped", "x"); },
      [](TarBuilder& t) { t.file("/escaped", "x"); },
      [](TarBuilder& t) { t.symlink("Pexil/bin/link", "../../../.."); },
      [](TarBuilder& t) { t.hardlink("Pexil/bin/passwd", "/etc/passwd"); },
      [](TarBuilder& t) { t.special("Pexil/bin/null", AE_IFCHR); },
  };
  for (const auto& add : hostile) {
    InstalledApp app;
    const auto before = snapshot(app.root.path());
    TarBuilder builder;
    builder.folder("Pexil").file("Pexil/bin/Pexil", "#!/bin/sh\necho evil\n", 0755);
    add(builder);
    auto archive = builder.finish();
    EXPECT_FALSE(install_update_archive(as_bytes(archive), app.environment()));
    EXPECT_EQ(snapshot(app.root.path()), before);
  }
}

TEST(UpdateInstall, ExecutableOutsideABinFolderIsRefused) {
  InstalledApp app;
  auto environment = app.environment();
  environment.executable = app.folder / "Pexil";
  auto installed =
      install_update_archive(as_bytes(InstalledApp::new_version_archive()), environment);
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().find("does not lie in the bin folder"), std::string::npos);
}

TEST(UpdateInstall, TemporaryFolderFallsBackToTheParentOfTheInstallFolder) {
  InstalledApp app;
  auto environment = app.environment();
  // /proc lies on another file system than any temporary folder.
  environment.temp_dir = "/proc";
  ASSERT_TRUE(install_update_archive(as_bytes(InstalledApp::new_version_archive()), environment));
  EXPECT_EQ(testing::run(app.executable.string()), "0.3.0\n");
  EXPECT_EQ(snapshot(app.root / "apps").size(), snapshot(app.folder).size() + 1);
}

TEST(UpdateInstall, NoTemporaryFolderOnTheSameFileSystemFails) {
  // An install folder that is a mount point of its own (/proc) shares its file system with
  // neither the temporary folder nor its parent.
  TempDir other;
  InstallEnvironment environment{"/proc/bin/Pexil", other.path(), "pkexec", nullptr};
  auto installed =
      install_update_archive(as_bytes(InstalledApp::new_version_archive()), environment);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "temp directory is not on the same mount point as the app");
}

struct ScriptedRename {
  int calls = 0;
  std::vector<int> failing_calls;  // 1-based
  int operator()(const char* from, const char* to) {
    ++calls;
    if (std::find(failing_calls.begin(), failing_calls.end(), calls) != failing_calls.end()) {
      errno = EACCES;
      return -1;
    }
    return ::rename(from, to);
  }
};

TEST(UpdateMoveAside, ReplacesAndKeepsThePreviousFolderAside) {
  TempDir dir;
  testing::write_file(dir / "new/file", "new");
  testing::write_file(dir / "app/file", "old");
  ScriptedRename rename;
  ASSERT_TRUE(replace_by_moving_aside(dir / "new", dir / "app", dir / "aside", std::ref(rename)));
  EXPECT_EQ(testing::read_file(dir / "app/file"), "new");
  EXPECT_EQ(testing::read_file(dir / "aside/file"), "old");
}

TEST(UpdateMoveAside, FailedMoveInPutsThePreviousFolderBack) {
  TempDir dir;
  testing::write_file(dir / "new/file", "new");
  testing::write_file(dir / "app/file", "old");
  ScriptedRename rename{0, {2}};
  auto replaced =
      replace_by_moving_aside(dir / "new", dir / "app", dir / "aside", std::ref(rename));
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), "Permission denied (os error 13)");
  EXPECT_EQ(testing::read_file(dir / "app/file"), "old");
  EXPECT_FALSE(fs::exists(dir / "aside"));
}

TEST(UpdateMoveAside, FailedPutBackNamesWhereThePreviousFolderWasLeft) {
  TempDir dir;
  testing::write_file(dir / "new/file", "new");
  testing::write_file(dir / "app/file", "old");
  ScriptedRename rename{0, {2, 3}};
  auto replaced =
      replace_by_moving_aside(dir / "new", dir / "app", dir / "aside", std::ref(rename));
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(),
            "failed to install the update and to restore the previous app, which was left at " +
                (dir / "aside").string());
  EXPECT_EQ(testing::read_file(dir / "aside/file"), "old");
}

// A stand-in for pkexec: the user's answer is scripted, and an approved command runs as
// the test's own user.
fs::path privileged_runner(const TempDir& dir, bool approves) {
  auto path = dir / (approves ? "approve" : "refuse");
  testing::write_file(
      path,
      approves ? "#!/bin/sh\necho \"$@\" > \"$0.args\"\nexec \"$@\"\n" : "#!/bin/sh\nexit 126\n",
      0755);
  return path;
}

TEST(PrivilegedReplacement, NotWritableParentUsesTheRunner) {
  InstalledApp app;
  TempDir tools;
  auto environment = app.environment();
  environment.privileged_runner = privileged_runner(tools, true);
  environment.folder_writable = [&](const fs::path& folder) {
    return folder != app.folder.parent_path();
  };
  ASSERT_TRUE(install_update_archive(as_bytes(InstalledApp::new_version_archive()), environment));
  EXPECT_EQ(testing::run(app.executable.string()), "0.3.0\n");
  EXPECT_TRUE(fs::exists(tools / "approve.args"));
  EXPECT_EQ(snapshot(app.root / "apps").size(), snapshot(app.folder).size() + 1);
  EXPECT_TRUE(fs::is_empty(app.temp));
}

TEST(PrivilegedReplacement, RefusalOrMissingRunnerFailsAndChangesNothing) {
  TempDir tools;
  for (std::string runner :
       {privileged_runner(tools, false).string(), (tools / "no-such-runner").string()}) {
    InstalledApp app;
    const auto before = snapshot(app.folder);
    auto environment = app.environment();
    environment.privileged_runner = runner;
    environment.folder_writable = [](const fs::path&) { return false; };
    auto installed =
        install_update_archive(as_bytes(InstalledApp::new_version_archive()), environment);
    ASSERT_FALSE(installed) << runner;
    EXPECT_EQ(installed.error(), "Failed to move the new app into place");
    EXPECT_EQ(snapshot(app.folder), before);
    EXPECT_TRUE(fs::is_empty(app.temp));
  }
}

TEST(PrivilegedReplacement, PreviousFolderLeftAsideIsKept) {
  InstalledApp app;
  TempDir tools;
  const auto before = snapshot(app.folder);
  // A privileged step that moves the running folder aside and then fails: arguments are
  // "/bin/sh -c SCRIPT sh NEW TARGET ASIDE".
  auto runner = tools / "half";
  testing::write_file(runner, "#!/bin/sh\nmv -T \"$6\" \"$7\"\nexit 1\n", 0755);
  auto environment = app.environment();
  environment.privileged_runner = runner;
  environment.folder_writable = [](const fs::path&) { return false; };
  auto installed =
      install_update_archive(as_bytes(InstalledApp::new_version_archive()), environment);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "Failed to move the new app into place");
  // The temporary folder stays, holding the previous install folder whole.
  ASSERT_FALSE(fs::is_empty(app.temp));
  auto temporary = fs::directory_iterator(app.temp)->path();
  EXPECT_EQ(snapshot(temporary / "previous"), before);
}

// What an update tree holds where the program should be.
enum class ProgramEntry { kMissing, kFolder, kSymlink, kNotExecutable, kLinkedBinFolder, kFine };

std::string archive_with(ProgramEntry program) {
  TarBuilder builder;
  builder.folder("Pexil").file("Pexil/share/notes.txt", "new");
  switch (program) {
    case ProgramEntry::kMissing:
      builder.folder("Pexil/bin");
      break;
    case ProgramEntry::kFolder:
      builder.folder("Pexil/bin/Pexil");
      break;
    case ProgramEntry::kSymlink:
      builder.file("Pexil/lib/pexil", "#!/bin/sh\necho 0.3.0\n", 0755)
          .symlink("Pexil/bin/Pexil", "../lib/pexil");
      break;
    case ProgramEntry::kNotExecutable:
      builder.file("Pexil/bin/Pexil", "#!/bin/sh\necho 0.3.0\n", 0644);
      break;
    case ProgramEntry::kLinkedBinFolder:
      builder.file("Pexil/lib/Pexil", "#!/bin/sh\necho 0.3.0\n", 0755).symlink("Pexil/bin", "lib");
      break;
    case ProgramEntry::kFine:
      builder.file("Pexil/bin/Pexil", "#!/bin/sh\necho 0.3.0\n", 0755);
      break;
  }
  return builder.finish();
}

TEST(UpdateInstall, TreeWithoutARunnableProgramIsNeverPutInPlace) {
  const std::pair<const char*, ProgramEntry> cases[] = {
      {"missing", ProgramEntry::kMissing},
      {"a folder", ProgramEntry::kFolder},
      {"a symbolic link", ProgramEntry::kSymlink},
      {"not executable", ProgramEntry::kNotExecutable},
      {"in a linked bin folder", ProgramEntry::kLinkedBinFolder},
      {"fine", ProgramEntry::kFine},
  };
  TempDir tools;
  const auto runner = privileged_runner(tools, true);
  for (const auto& [name, program] : cases) {
    const auto archive = archive_with(program);
    const bool fine = program == ProgramEntry::kFine;
    // Unpacked and checked by the program itself, moved by it or through the runner.
    for (bool parent_writable : {true, false}) {
      InstalledApp app;
      const auto before = snapshot(app.root.path());
      auto environment = app.environment();
      environment.privileged_runner = runner;
      environment.folder_writable = [parent_writable](const fs::path&) { return parent_writable; };
      auto installed = install_update_archive(as_bytes(archive), environment);
      if (fine) {
        ASSERT_TRUE(installed) << name << ": " << installed.error();
        EXPECT_EQ(testing::run(app.executable.string()), "0.3.0\n") << name;
      } else {
        ASSERT_FALSE(installed) << name;
        EXPECT_EQ(installed.error(), "the update does not contain bin/Pexil") << name;
        EXPECT_EQ(snapshot(app.root.path()), before) << name;
      }
    }
  }
}

}  // namespace
}  // namespace pexil::updater
