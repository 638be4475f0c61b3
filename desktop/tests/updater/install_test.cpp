/*
 * Tests the install steps one by one. `install_folder_of` decides which folder an update may
 * replace. `replace_by_moving_aside` swaps a new tree in through an injectable rename and puts the
 * old one back on failure. `replace_with_privileges` performs the swap through a pkexec-like
 * runner given as a script path. `install_update_archive` ties them to `unpack_update_archive`.
 * Most tests build an InstalledApp, run one path, and compare snapshots taken before and after to
 * prove that failing paths change nothing. Tests that need root for chown, extended attributes or
 * mount namespaces skip themselves otherwise.
 */
#include "updater/install.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>

#include "fixtures.hpp"
#include "updater/archive.hpp"

namespace pexil::updater {
namespace {

using testing::as_bytes;
using testing::snapshot;
using testing::TarBuilder;
using testing::TempFolder;
namespace fs = std::filesystem;

// A running install folder <root>/apps/Pexil with its program, and the archive of a newer
// one.
struct InstalledApp {
  // Layout: <root>/apps/Pexil holds the install, so apps should contain only Pexil after any
  // install; tmp is the temporary folder.
  TempFolder root;
  fs::path folder = root / "apps/Pexil";
  fs::path executable = folder / "bin/Pexil";
  fs::path temp = root / "tmp";

  InstalledApp() {
    testing::write_file(executable, "#!/bin/sh\necho 0.2.9\n", 0755);
    testing::write_file(folder / "share/old-only.txt", "gone after the update");
    fs::create_directories(temp);
  }
  // Fields in order: the program, the temporary folder, the runner "pkexec", and a last field left
  // null. Tests replace the runner and the writability callback where they need them.
  InstallEnvironment environment() const { return {executable, temp, "pkexec", nullptr}; }

  // The new tree has new-only.txt and lacks old-only.txt, so the tests can tell a replaced folder
  // from a merged one.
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
  // An unusual mode (0751) shows that the new folder takes the mode of the folder it replaces.
  fs::permissions(app.folder, fs::perms(0751));
  ASSERT_TRUE(
      install_update_archive(as_bytes(InstalledApp::new_version_archive()), app.environment()));
  EXPECT_EQ(testing::run(app.executable.string()), "0.3.0\n");
  EXPECT_TRUE(fs::exists(app.folder / "share/new-only.txt"));
  EXPECT_FALSE(fs::exists(app.folder / "share/old-only.txt"));
  EXPECT_EQ(fs::status(app.folder).permissions(), fs::perms(0751));
  EXPECT_TRUE(fs::is_empty(app.temp));
  // snapshot(apps) holds the Pexil entry plus everything under it. "+1" therefore means nothing
  // else, such as a folder moved aside, was left next to it.
  EXPECT_EQ(snapshot(app.root / "apps").size(), snapshot(app.folder).size() + 1);
}

TEST(UpdateInstall, HostileArchiveLeavesTheRunningFolderUnchanged) {
  // Each hostile entry comes after a valid program: a ".." path out of the tree, an absolute path,
  // a link climbing out, a hard link to an absolute system file, and a character device. Only the
  // hostile entry can cause the refusal.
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
    // The snapshot covers the whole root, so nothing may appear in apps or tmp either.
    EXPECT_EQ(snapshot(app.root.path()), before);
  }
}

// The refusal text names the program's resolved path.
std::string not_an_install_folder(const fs::path& program) {
  return "the program lies at " + program.string() +
         ", which is not in a Pexil install folder (a folder named Pexil that holds bin/Pexil, "
         "other than / and the home folder), so updates never replace it; update it the way it "
         "was installed";
}

// A home folder of the test's own, with programs where people and tools put them, and the
// folders an update may and may not take for Pexil's own.
TEST(InstallFolder, OnlyAFolderNamedPexilThatIsNeitherTheRootNorHomeIsReplaced) {
  TempFolder root;
  const fs::path home = root / "home";
  // A folder named Pexil that serves as HOME in one case, to check that home is refused even when
  // its name matches.
  const fs::path pexil_home = root / "Pexil";
  testing::write_file(home / ".local/bin/Pexil", "#!/bin/sh\n", 0755);
  testing::write_file(home / ".local/share/other-app/data", "other program's data");
  testing::write_file(home / "bin/Pexil", "#!/bin/sh\n", 0755);
  testing::write_file(home / "Apps/Pexil/bin/Pexil", "#!/bin/sh\n", 0755);
  testing::write_file(home / "Apps/Pexil-0.2.9/bin/Pexil", "#!/bin/sh\n", 0755);
  testing::write_file(pexil_home / "bin/Pexil", "#!/bin/sh\n", 0755);
  fs::create_directories(home / "Links");
  // Links/Pexil is named Pexil but resolves to ~/.local. Versions/Pexil resolves to a folder named
  // Pexil-0.2.9. Shelf links to Apps, so Shelf/Pexil resolves to a real Apps/Pexil.
  fs::create_directory_symlink(home / ".local", home / "Links/Pexil");
  fs::create_directories(home / "Versions");
  fs::create_directory_symlink(home / "Apps/Pexil-0.2.9", home / "Versions/Pexil");
  fs::create_directory_symlink(home / "Apps", home / "Shelf");

  struct Case {
    const char* name;
    fs::path home;
    fs::path executable;
    std::optional<fs::path> folder;  // the folder replaced, or nothing: refused
    fs::path lies_at;                // where the refusal says the program lies
  };
  // Refused cases give `lies_at` as the path the refusal must name. Accepted cases give the folder
  // expected back. The /usr and /opt paths need not exist, since only the path rules are checked
  // for them.
  const Case cases[] = {
      {"the prefix of cmake --install", home, "/usr/local/bin/Pexil", {}, "/usr/local/bin/Pexil"},
      {"the system's programs", home, "/usr/bin/Pexil", {}, "/usr/bin/Pexil"},
      {"the root", home, "/bin/Pexil", {}, "/bin/Pexil"},
      {"the home folder", home, home / "bin/Pexil", {}, home / "bin/Pexil"},
      {"~/.local", home, home / ".local/bin/Pexil", {}, home / ".local/bin/Pexil"},
      {"a Pexil folder that is the home folder",
       pexil_home,
       pexil_home / "bin/Pexil",
       {},
       pexil_home / "bin/Pexil"},
      {"a link named Pexil to ~/.local",
       home,
       home / "Links/Pexil/bin/Pexil",
       {},
       home / ".local/bin/Pexil"},
      {"a link named Pexil to a folder named otherwise",
       home,
       home / "Versions/Pexil/bin/Pexil",
       {},
       home / "Apps/Pexil-0.2.9/bin/Pexil"},
      {"a program outside a bin folder",
       home,
       home / "Apps/Pexil/Pexil",
       {},
       home / "Apps/Pexil/Pexil"},
      {"a Pexil folder in the home folder",
       home,
       home / "Apps/Pexil/bin/Pexil",
       home / "Apps/Pexil",
       {}},
      {"a Pexil folder reached through a linked folder above it",
       home,
       home / "Shelf/Pexil/bin/Pexil",
       home / "Apps/Pexil",
       {}},
      {"a Pexil folder in /opt", home, "/opt/Pexil/bin/Pexil", fs::path("/opt/Pexil"), {}},
  };
  TempFolder tools;
  const auto prompts = tools / "prompted";
  // This runner touches a marker and exits 126. The marker existing afterwards would mean the
  // install got as far as prompting.
  testing::write_file(tools / "pkexec", "#!/bin/sh\ntouch " + prompts.string() + "\nexit 126\n",
                      0755);
  for (const auto& c : cases) {
    // HOME is set per case, since one case uses the Pexil folder as home.
    testing::ScopedHome scoped_home(c.home);
    auto folder = install_folder_of(c.executable);
    if (c.folder) {
      ASSERT_TRUE(folder) << c.name << ": " << folder.error();
      // Expected folders are resolved too, so Shelf/Pexil compares equal to Apps/Pexil.
      EXPECT_EQ(*folder, fs::weakly_canonical(*c.folder)) << c.name;
      continue;
    }
    ASSERT_FALSE(folder) << c.name << ": " << folder->string();
    // The system's own links (/bin to /usr/bin) are followed as well.
    const auto lies_at = fs::weakly_canonical(c.lies_at);
    EXPECT_EQ(folder.error(), not_an_install_folder(lies_at)) << c.name;
    // The installation refuses before anything moves and before any prompt.
    const auto before = snapshot(root.path());
    // The temporary folder is home and no folder counts as writable, so a real move would have to
    // go through the runner. The marker check below shows it never ran.
    InstallEnvironment environment{c.executable, root / "home", (tools / "pkexec").string(),
                                   [](const fs::path&) { return false; }};
    auto installed =
        install_update_archive(as_bytes(InstalledApp::new_version_archive()), environment);
    ASSERT_FALSE(installed) << c.name;
    EXPECT_EQ(installed.error(), not_an_install_folder(lies_at)) << c.name;
    EXPECT_EQ(snapshot(root.path()), before) << c.name;
    EXPECT_FALSE(fs::exists(prompts)) << c.name;
  }
}

// Whatever a caller hands them, the functions that move folders leave the root, the system's
// prefixes and the home folder where they are.
TEST(InstallFolder, TheMovingStepsRefuseTheRootSystemFoldersAndHome) {
  TempFolder root;
  const fs::path home = root / "home";
  testing::write_file(home / "notes.txt", "mine");
  testing::write_file(root / "new/bin/Pexil", "#!/bin/sh\n", 0755);
  testing::ScopedHome scoped_home(home);
  TempFolder tools;
  const auto prompts = tools / "prompted";
  testing::write_file(tools / "pkexec", "#!/bin/sh\ntouch " + prompts.string() + "\nexit 126\n",
                      0755);
  // Targets: the root, /usr, /usr/local, /opt, home, and home's parent (the test's root). The
  // rename callback counts calls and fails. A count of 0 proves the refusal came before any move.
  for (const fs::path& target : {fs::path("/"), fs::path("/usr"), fs::path("/usr/local"),
                                 fs::path("/opt"), home, home.parent_path()}) {
    int renames = 0;
    auto moved = replace_by_moving_aside(root / "new", target, root / "aside",
                                         [&](const char*, const char*) {
                                           ++renames;
                                           return -1;
                                         });
    ASSERT_FALSE(moved) << target;
    EXPECT_EQ(moved.error(), "refused to replace " + target.string() +
                                 ", which is the root, a system folder or the home folder");
    EXPECT_EQ(renames, 0) << target;
    // The privileged path must refuse with the same message and without running the runner.
    auto privileged = replace_with_privileges((tools / "pkexec").string(), root / "new", target);
    ASSERT_FALSE(privileged) << target;
    EXPECT_EQ(privileged.error(), moved.error()) << target;
    EXPECT_FALSE(fs::exists(prompts)) << target;
  }
  EXPECT_EQ(testing::read_file(home / "notes.txt"), "mine");
}

TEST(UpdateInstall, TemporaryFolderFallsBackToTheParentOfTheInstallFolder) {
  InstalledApp app;
  auto environment = app.environment();
  // /proc lies on another file system than any temporary folder.
  environment.temp_dir = "/proc";
  ASSERT_TRUE(install_update_archive(as_bytes(InstalledApp::new_version_archive()), environment));
  EXPECT_EQ(testing::run(app.executable.string()), "0.3.0\n");
  // Nothing the fallback made is left next to the install folder.
  EXPECT_EQ(snapshot(app.root / "apps").size(), snapshot(app.folder).size() + 1);
}

TEST(UpdateInstall, NoTemporaryFolderOnTheSameFileSystemFails) {
  // Skipped without root, because creating a mount namespace and mounting need it.
  if (geteuid() != 0) {
    GTEST_SKIP() << "mounting in a namespace of its own needs root";
  }
  // An install folder that is a mount point of its own shares its file system with neither
  // the temporary folder nor its parent. The mount is made in a child's own mount namespace,
  // which ends with it.
  InstalledApp app;
  // The parent waits and reads the child's exit status. Status 0 means the expected refusal
  // happened.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int status = 1;
    // Making / recursively private keeps the tmpfs mount from reaching the parent's namespace. The
    // tmpfs hides the original contents, so the program is written again inside it.
    if (unshare(CLONE_NEWNS) == 0 &&
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        mount("tmpfs", app.folder.c_str(), "tmpfs", 0, "mode=0755") == 0) {
      testing::write_file(app.executable, "#!/bin/sh\necho 0.2.9\n", 0755);
      auto installed =
          install_update_archive(as_bytes(InstalledApp::new_version_archive()), app.environment());
      status = !installed && installed.error() ==
                                 "temp directory is not on the same mount point as the app"
                   ? 0
                   : 2;
    }
    // _exit skips destructors and exit handlers in the child. The child's copy of InstalledApp
    // therefore does not delete the temporary root the parent is still using.
    _exit(status);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no mount namespace, 2: not refused as expected";
}

// Counts every rename and fails the listed call numbers with EACCES; every other call does the
// real rename. Tests pass it through std::ref so the count stays readable afterwards.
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

// Two renames: the old folder to aside, then the new one into place. The old contents are kept at
// aside.
TEST(UpdateMoveAside, ReplacesAndKeepsThePreviousFolderAside) {
  TempFolder dir;
  testing::write_file(dir / "new/file", "new");
  testing::write_file(dir / "app/file", "old");
  ScriptedRename rename;
  ASSERT_TRUE(replace_by_moving_aside(dir / "new", dir / "app", dir / "aside", std::ref(rename)));
  EXPECT_EQ(testing::read_file(dir / "app/file"), "new");
  EXPECT_EQ(testing::read_file(dir / "aside/file"), "old");
}

TEST(UpdateMoveAside, FailedMoveInPutsThePreviousFolderBack) {
  TempFolder dir;
  testing::write_file(dir / "new/file", "new");
  testing::write_file(dir / "app/file", "old");
  // Failing call 2 leaves app holding "old" and aside gone, so call 2 moved the new tree in and
  // call 3 put the old one back. EACCES surfaces as "Permission denied (os error 13)".
  ScriptedRename rename{0, {2}};
  auto replaced =
      replace_by_moving_aside(dir / "new", dir / "app", dir / "aside", std::ref(rename));
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), "Permission denied (os error 13)");
  EXPECT_EQ(testing::read_file(dir / "app/file"), "old");
  EXPECT_FALSE(fs::exists(dir / "aside"));
}

TEST(UpdateMoveAside, FailedPutBackNamesWhereThePreviousFolderWasLeft) {
  TempFolder dir;
  testing::write_file(dir / "new/file", "new");
  testing::write_file(dir / "app/file", "old");
  // When both the move in and the put-back fail, the error names aside, where the old contents
  // still lie.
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
fs::path privileged_runner(const TempFolder& dir, bool approves) {
  // The approving script writes its arguments to "<its path>.args" and then runs them. The
  // refusing one exits 126 and runs nothing.
  auto path = dir / (approves ? "approve" : "refuse");
  testing::write_file(
      path,
      approves ? "#!/bin/sh\necho \"$@\" > \"$0.args\"\nexec \"$@\"\n" : "#!/bin/sh\nexit 126\n",
      0755);
  return path;
}

TEST(PrivilegedReplacement, NotWritableParentUsesTheRunner) {
  InstalledApp app;
  TempFolder tools;
  auto environment = app.environment();
  environment.privileged_runner = privileged_runner(tools, true);
  // Only apps, the parent of the install folder, counts as not writable, which sends the move
  // through the runner. approve.args existing proves the runner was used.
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
  TempFolder tools;
  // Both a refusal and a runner path that does not exist must fail with the same message. The
  // install folder stays unchanged and the temporary folder ends up empty.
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

TEST(PrivilegedReplacement, PreviousFolderThatCannotBePutBackIsNamed) {
  InstalledApp app;
  TempFolder tools;
  const auto before = snapshot(app.folder);
  // A privileged step that moves the running folder into its staging folder and then
  // reports that putting it back failed: arguments are "/bin/sh -c SCRIPT sh NEW TARGET
  // STAGING".
  auto runner = tools / "half";
  // Runner arguments: $1 /bin/sh, $2 -c, $3 the script, $4 sh, $5 the new tree, $6 the target, $7
  // the staging folder. The runner moves the target to $7/previous and exits 21.
  testing::write_file(runner, "#!/bin/sh\nmkdir \"$7\" && mv -T \"$6\" \"$7/previous\"\nexit 21\n",
                      0755);
  auto environment = app.environment();
  environment.privileged_runner = runner;
  environment.folder_writable = [](const fs::path&) { return false; };
  auto installed =
      install_update_archive(as_bytes(InstalledApp::new_version_archive()), environment);
  ASSERT_FALSE(installed);
  const std::string prefix =
      "failed to install the update and to restore the previous app, which was left at ";
  ASSERT_TRUE(installed.error().starts_with(prefix)) << installed.error();
  const fs::path left_at = installed.error().substr(prefix.size());
  // The named path is <staging>/previous, and staging sits in apps next to the install folder. It
  // must hold the old install unchanged.
  EXPECT_EQ(left_at.parent_path().parent_path(), app.folder.parent_path());
  EXPECT_EQ(snapshot(left_at), before);
  EXPECT_TRUE(fs::is_empty(app.temp));
}

// The real privileged script and a stand-in for pkexec that runs it as root (the test's
// own user) with pkexec's clean environment and its record of who asked.
bool running_as_root() {
  return geteuid() == 0;
}

// Runs the command with an emptied environment, a fixed PATH and PKEXEC_UID set to `invoker`, as
// the user running the test.
fs::path root_runner(const TempFolder& dir, uid_t invoker) {
  auto path = dir / "pkexec";
  testing::write_file(path,
                      "#!/bin/sh\nexec env -i PATH=/usr/bin:/bin PKEXEC_UID=" +
                          std::to_string(invoker) + " \"$@\"\n",
                      0755);
  return path;
}

struct Ownership {
  uid_t uid;
  gid_t gid;
};

// lstat does not follow links. On failure the check is recorded and zeroed fields are returned.
struct stat lstat_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info;
}

// lchown changes links themselves, never what they point to.
void chown_tree(const fs::path& root, Ownership owner) {
  ASSERT_EQ(lchown(root.c_str(), owner.uid, owner.gid), 0);
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    ASSERT_EQ(lchown(entry.path().c_str(), owner.uid, owner.gid), 0) << entry.path();
  }
}

// An access control list that lets `uid` write `path`, in the kernel's extended attribute
// form: a version, then tag, permissions and id of each entry in the order of their tags.
void grant_write(const fs::path& path, uid_t uid) {
  // The value is a 4-byte header whose first byte is 2, then one 8-byte entry per row: a 2-byte
  // tag, 2-byte permissions and a 4-byte id, copied in host byte order. Five rows make 4 + 5 × 8 =
  // 44 bytes.
  constexpr std::uint32_t kUndefined = 0xffffffff;
  const std::tuple<std::uint16_t, std::uint16_t, std::uint32_t> entries[] = {{0x01, 6, kUndefined},
                                                                             {0x02, 6, uid},
                                                                             {0x04, 4, kUndefined},
                                                                             {0x10, 6, kUndefined},
                                                                             {0x20, 4, kUndefined}};
  std::string acl(4, '\0');
  acl[0] = 2;
  for (const auto& [tag, permissions, id] : entries) {
    char entry[8];
    std::memcpy(entry, &tag, 2);
    std::memcpy(entry + 2, &permissions, 2);
    std::memcpy(entry + 4, &id, 4);
    acl.append(entry, sizeof entry);
  }
  ASSERT_EQ(setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0)
      << std::strerror(errno);
}

bool has_access_list(const fs::path& path) {
  // With a null buffer and size 0, lgetxattr only reports the size. A result of 0 or more means
  // the list exists; lgetxattr does not follow links.
  return lgetxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) >= 0;
}

// Skipped without root, because giving files to other users needs it.
TEST(PrivilegedReplacement, NewFolderTakesTheOwnersOfTheFolderItReplaces) {
  if (!running_as_root()) {
    GTEST_SKIP() << "changing owners to other users needs root";
  }
  constexpr Ownership kInstalled{4242, 4343};
  constexpr Ownership kUpdatingUser{5151, 5151};
  constexpr Ownership kStranger{6161, 6161};
  // With 0755, every group and other write bit must go. With 0775, group write may stay but other
  // write must go: 0666 & 0022 & ~0775 = 0002 must be cleared.
  for (mode_t folder_mode : {mode_t{0755}, mode_t{0775}}) {
    TempFolder dir;
    const auto parent = dir / "apps";
    const auto target = parent / "Pexil";
    testing::write_file(target / "bin/Pexil", "#!/bin/sh\necho 0.2.9\n", 0755);
    chown_tree(target, kInstalled);
    chmod(target.c_str(), folder_mode);

    // The updating user's temporary folder and the tree unpacked there, with what a user
    // could add to it: a set-user-ID file, entries open to everybody (a set-group-ID folder
    // among them), a file that an access control list lets the user write, a link out of
    // the tree.
    const auto user_temp = dir / "user-temp";
    const auto tree = user_temp / "bundle";
    testing::write_file(tree / "bin/Pexil", "#!/bin/sh\necho 0.3.0\n", 0755);
    // The tree carries what the privileged step must strip: a set-user-ID file (04755), a file
    // open to all (0666), a set-group-ID folder open to all (02777), and an access list.
    testing::write_file(tree / "bin/helper", "#!/bin/sh\n", 04755);
    testing::write_file(tree / "share/open.txt", "open", 0666);
    fs::create_directories(tree / "share/wide");
    chmod((tree / "share/wide").c_str(), 02777);
    testing::write_file(tree / "share/listed.txt", "listed");
    grant_write(tree / "share/listed.txt", kUpdatingUser.uid);
    testing::write_file(dir / "outside.txt", "outside the update");
    ASSERT_EQ(lchown((dir / "outside.txt").c_str(), kStranger.uid, kStranger.gid), 0);
    // The link points at a stranger's file outside the tree. Neither its target nor that file's
    // owner may change.
    fs::create_symlink(dir / "outside.txt", tree / "share/link");
    chmod(tree.c_str(), folder_mode);
    chown_tree(user_temp, kUpdatingUser);
    chmod(user_temp.c_str(), 0700);
    // A handle the user keeps open on the unpacked program.
    const int kept = open((tree / "bin/Pexil").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(kept, 0);

    TempFolder tools;
    auto replaced = replace_with_privileges(root_runner(tools, kUpdatingUser.uid), tree, target);
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(testing::run(testing::quoted(target / "bin/Pexil")), "0.3.0\n");

    const auto top = lstat_of(target);
    // The top folder keeps the replaced folder's mode and owners, and every entry inside takes
    // those owners.
    EXPECT_EQ(top.st_mode & 07777, folder_mode);
    EXPECT_EQ(top.st_uid, kInstalled.uid);
    EXPECT_EQ(top.st_gid, kInstalled.gid);
    for (const auto& entry : fs::recursive_directory_iterator(target)) {
      const auto info = lstat_of(entry.path());
      EXPECT_EQ(info.st_uid, kInstalled.uid) << entry.path();
      EXPECT_EQ(info.st_gid, kInstalled.gid) << entry.path();
      if (!S_ISLNK(info.st_mode)) {
        EXPECT_EQ(info.st_mode & (S_ISUID | S_ISGID), 0u) << entry.path();
        EXPECT_FALSE(has_access_list(entry.path())) << entry.path();
        EXPECT_EQ(info.st_mode & (S_IWGRP | S_IWOTH) & ~folder_mode, 0u) << entry.path();
      }
    }
    EXPECT_EQ(fs::read_symlink(target / "share/link"), dir / "outside.txt");
    EXPECT_EQ(lstat_of(dir / "outside.txt").st_uid, kStranger.uid);
    EXPECT_EQ(testing::read_file(target / "share/open.txt"), "open");

    // Writing through the kept handle must not change the installed program, so the installed file
    // is not the one the handle reaches.
    ASSERT_EQ(write(kept, "tampered", 8), 8);
    close(kept);
    EXPECT_EQ(testing::run(testing::quoted(target / "bin/Pexil")), "0.3.0\n");
    // Nothing is left next to the install folder, nor in the user's temporary folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(parent), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::is_empty(user_temp));
  }
}

TEST(PrivilegedReplacement, TreesTheStepMayNotTakeAreRefused) {
  struct Case {
    const char* name;
    uid_t invoker;
    std::function<void(const fs::path& tree)> change;
  };
  // One case has an invoker who does not own the tree's folder. The other adds a pipe after
  // unpacking. Both must fail with the generic move error and change nothing.
  const Case cases[] = {
      // The folder that the path names belongs to the test's user, not to the one who asks.
      {"in a folder of another user", 5151, [](const fs::path&) {}},
      // Added to the tree after it was unpacked.
      {"holding a pipe", geteuid(),
       [](const fs::path& tree) { ASSERT_EQ(mkfifo((tree / "share/pipe").c_str(), 0644), 0); }},
  };
  for (const auto& c : cases) {
    InstalledApp app;
    const auto user_temp = app.root / "user-temp";
    testing::write_file(user_temp / "bundle/bin/Pexil", "#!/bin/sh\necho 0.3.0\n", 0755);
    testing::write_file(user_temp / "bundle/share/notes.txt", "new");
    c.change(user_temp / "bundle");
    const auto installed_before = snapshot(app.folder);
    TempFolder tools;
    auto replaced =
        replace_with_privileges(root_runner(tools, c.invoker), user_temp / "bundle", app.folder);
    ASSERT_FALSE(replaced) << c.name;
    EXPECT_EQ(replaced.error(), "Failed to move the new app into place") << c.name;
    EXPECT_EQ(snapshot(app.folder), installed_before) << c.name;
    EXPECT_EQ(
        std::distance(fs::directory_iterator(app.folder.parent_path()), fs::directory_iterator()),
        1)
        << c.name;
  }
}

TEST(PrivilegedReplacement, FolderThatCannotMoveStaysInPlace) {
  // Skipped without root, because the runner mounts in a namespace of its own.
  if (!running_as_root()) {
    GTEST_SKIP() << "mounting in a namespace of its own needs root";
  }
  // The install folder is a mount point in the stand-in's own mount namespace, so the step
  // that moves it aside fails for real.
  InstalledApp app;
  TempFolder tools;
  auto runner = tools / "pkexec";
  // The runner enters a private mount namespace, bind-mounts $6, the target, onto itself, then
  // runs the command. The target is then a mount point there, so moving it aside fails.
  testing::write_file(runner,
                      "#!/bin/sh\nexec unshare -m --propagation private sh -c "
                      "'mount --bind \"$6\" \"$6\" && exec \"$@\"' sh \"$@\"\n",
                      0755);
  const auto before = snapshot(app.root.path());
  auto environment = app.environment();
  environment.privileged_runner = runner;
  environment.folder_writable = [](const fs::path&) { return false; };
  auto installed =
      install_update_archive(as_bytes(InstalledApp::new_version_archive()), environment);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "Failed to move the new app into place");
  // The whole root is compared, so nothing may be left anywhere.
  EXPECT_EQ(snapshot(app.root.path()), before);
}

// What an update tree holds where the program should be.
enum class ProgramEntry { kMissing, kFolder, kSymlink, kNotExecutable, kLinkedBinFolder, kFine };

// Builds one archive per ProgramEntry. kMissing has an empty bin; kSymlink makes bin/Pexil a link
// to lib/pexil; kLinkedBinFolder makes bin itself a link to lib, which holds Pexil.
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
  TempFolder tools;
  const auto runner = privileged_runner(tools, true);
  // Every case except kFine must be refused with "the update does not contain bin/Pexil", whether
  // the parent is writable (moved directly) or not (moved through the approving runner).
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
    // A tree that reaches the privileged step unchecked, as a user could have changed it
    // after the check: the step checks again.
    InstalledApp app;
    const auto before = snapshot(app.folder);
    // The tree is unpacked without the program check and handed straight to
    // `replace_with_privileges`. That step must reject the same cases on its own.
    const auto tree = app.temp / "unpacked/bundle";
    fs::create_directories(tree);
    ASSERT_TRUE(unpack_update_archive(as_bytes(archive), tree)) << name;
    auto replaced = replace_with_privileges(runner, tree, app.folder);
    if (fine) {
      ASSERT_TRUE(replaced) << name << ": " << replaced.error();
      EXPECT_EQ(testing::run(app.executable.string()), "0.3.0\n") << name;
    } else {
      ASSERT_FALSE(replaced) << name;
      EXPECT_EQ(replaced.error(), "the update does not contain bin/Pexil") << name;
      EXPECT_EQ(snapshot(app.folder), before) << name;
    }
    // Every path must leave only Pexil in the parent folder.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(app.folder.parent_path()), fs::directory_iterator()),
        1)
        << name;
  }
}

}  // namespace
}  // namespace pexil::updater
