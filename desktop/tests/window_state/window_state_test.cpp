/*
 * Tests WindowStateStore, which saves window states keyed by label as one indented JSON file and
 * restores one label at a time, and default_window_state_file, which places that file from
 * XDG_CONFIG_HOME or HOME. Each test gets a fresh temporary folder, and the fixture puts the file
 * in an application subfolder inside it, so the first save has to create that subfolder. The cases
 * cover round trips, the file's shape, the deny list, unreadable files, replacement on save and a
 * failing save.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "shell/window_state.hpp"
#include "temp_folder.hpp"

namespace pexil::shell {
namespace {

namespace fs = std::filesystem;

class WindowStateStoreTest : public ::testing::Test {
 protected:
  static fs::path relative_file() { return fs::path("org.example.pexil") / ".window-state.json"; }
  fs::path file() const { return dir_ / relative_file(); }
  // A new store for each call, with "notify" denied, so every restore goes through a store that
  // has only the file as it is at that moment.
  WindowStateStore store() const { return WindowStateStore(file(), {"notify"}); }
  void write_file(const std::string& text) const { dir_.write(relative_file(), text); }
  std::string read_file() const { return pexil::testing::read_file(file()); }

  const pexil::testing::TempFolder dir_{"pexil-window-state"};
};

// Fields in order: width, height, x, y, visible, decorated, fullscreen.
const WindowState kMain{1280, 840, 40, 60, true, true, false};

TEST_F(WindowStateStoreTest, RestoresWhatWasSaved) {
  // A negative x checks that a position left of the screen edge comes back with its sign.
  WindowState other{300, 200, -20, 5, false, false, true};
  ASSERT_TRUE(store().save({{"main", kMain}, {"other", other}}).ok());
  auto main = store().restore("main");
  ASSERT_TRUE(main.has_value());
  EXPECT_EQ(main->width, 1280);
  EXPECT_EQ(main->height, 840);
  EXPECT_EQ(main->x, 40);
  EXPECT_EQ(main->y, 60);
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->decorated);
  EXPECT_FALSE(main->fullscreen);
  auto restored_other = store().restore("other");
  ASSERT_TRUE(restored_other.has_value());
  EXPECT_EQ(restored_other->x, -20);
  EXPECT_FALSE(restored_other->visible);
  EXPECT_FALSE(restored_other->decorated);
  EXPECT_TRUE(restored_other->fullscreen);
  EXPECT_FALSE(store().restore("never-saved").has_value());
}

TEST_F(WindowStateStoreTest, WritesIndentedJsonWithOneMemberPerLabelAndNoMaximizedFlag) {
  ASSERT_TRUE(store().save({{"main", kMain}}).ok());
  std::string text = read_file();
  // Two-space indentation, with the label as the first member of the top-level object.
  EXPECT_NE(text.find("{\n  \"main\": {\n    \""), std::string::npos) << text;
  auto document = nlohmann::json::parse(text);
  ASSERT_EQ(document.size(), 1u);
  const auto& main = document.at("main");
  for (const char* key : {"width", "height", "x", "y", "visible", "decorated", "fullscreen"}) {
    EXPECT_TRUE(main.contains(key)) << key;
  }
  EXPECT_FALSE(main.contains("maximized"));
}

TEST_F(WindowStateStoreTest, IgnoresAMaximizedFlagFoundInTheFile) {
  write_file(R"({"main": {"width": 900, "height": 700, "x": 1, "y": 2, "visible": true,
                 "decorated": true, "fullscreen": false, "maximized": true}})");
  auto main = store().restore("main");
  ASSERT_TRUE(main.has_value());
  // An unknown extra member does not make the entry unreadable.
  EXPECT_EQ(main->width, 900);
}

TEST_F(WindowStateStoreTest, NeverSavesOrRestoresDeniedWindows) {
  ASSERT_TRUE(store().save({{"main", kMain}, {"notify", kMain}}).ok());
  EXPECT_FALSE(nlohmann::json::parse(read_file()).contains("notify"));
  // Even an entry written by someone else is not restored.
  write_file(R"({"notify": {"width": 380, "height": 160, "x": 1, "y": 2, "visible": true,
                   "decorated": false, "fullscreen": false}})");
  EXPECT_FALSE(store().restore("notify").has_value());
  // With an empty deny list the same entry restores, so the refusal comes from the list alone.
  WindowStateStore no_deny_list(file(), {});
  EXPECT_TRUE(no_deny_list.restore("notify").has_value());
}

TEST_F(WindowStateStoreTest, MissingOrCorruptFileMeansNothingSaved) {
  EXPECT_FALSE(store().restore("main").has_value());  // no file at all
  // Each text must read as nothing saved: empty or cut-off JSON, a root or entry that is not an
  // object, a missing width, a width that is a string, a fraction, negative or too large, a flag
  // that is not a boolean, and non-JSON bytes.
  const char* corrupt[] = {
      "",
      "{",
      "not json",
      R"({"main": {"width": 900, "height": 700, "x": 1, "y": 2, "visible": true)",
      "[1, 2, 3]",
      R"({"main": 5})",
      R"({"main": {"height": 700, "x": 1, "y": 2, "visible": true, "decorated": true,
                   "fullscreen": false}})",
      R"({"main": {"width": "900", "height": 700, "x": 1, "y": 2, "visible": true,
                   "decorated": true, "fullscreen": false}})",
      R"({"main": {"width": 900.5, "height": 700, "x": 1, "y": 2, "visible": true,
                   "decorated": true, "fullscreen": false}})",
      R"({"main": {"width": 900, "height": 700, "x": 1, "y": 2, "visible": 1,
                   "decorated": true, "fullscreen": false}})",
      R"({"main": {"width": -900, "height": 700, "x": 1, "y": 2, "visible": true,
                   "decorated": true, "fullscreen": false}})",
      R"({"main": {"width": 99999999999, "height": 700, "x": 1, "y": 2, "visible": true,
                   "decorated": true, "fullscreen": false}})",
      "\xff\xfe\x00garbage",
  };
  for (const char* text : corrupt) {
    write_file(text);
    EXPECT_FALSE(store().restore("main").has_value()) << text;
  }
  // A corrupt file is simply replaced by the next save.
  ASSERT_TRUE(store().save({{"main", kMain}}).ok());
  EXPECT_TRUE(store().restore("main").has_value());
}

TEST_F(WindowStateStoreTest, SaveReplacesTheFileInOneStepAndLeavesNoTemporaryFiles) {
  ASSERT_TRUE(store().save({{"main", kMain}, {"other", kMain}}).ok());
  ASSERT_TRUE(store().save({{"main", kMain}}).ok());
  // The second save leaves out "other", so a save replaces every entry rather than merging into
  // what the file held.
  EXPECT_FALSE(store().restore("other").has_value());
  std::vector<std::string> names;
  // Only the state file may remain, so any temporary file from either save must be gone.
  for (const auto& entry : fs::directory_iterator(file().parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{".window-state.json"});
}

TEST_F(WindowStateStoreTest, FailedSaveReportsTheSystemErrorAndKeepsTheOldFile) {
  ASSERT_TRUE(store().save({{"main", kMain}}).ok());
  std::string before = read_file();
  // A directory where the temporary file's rename target is makes the rename fail.
  WindowStateStore blocked(file().parent_path() / "blocked", {});
  fs::create_directories(file().parent_path() / "blocked" / "inside");
  auto saved = blocked.save({{"main", kMain}});
  ASSERT_FALSE(saved.ok());
  // The message must carry the system error marker "(os error ".
  EXPECT_NE(saved.error().find("(os error "), std::string::npos) << saved.error();
  // The file saved earlier under the real name is left as it was by the failed save.
  EXPECT_EQ(read_file(), before);
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(file().parent_path())) {
    ++count;
  }
  EXPECT_EQ(count, 2u);  // the real file and the blocking directory, no leftovers
}

TEST_F(WindowStateStoreTest, SaveCreatesTheConfigurationDirectory) {
  // Each test has a fresh folder, so the application subfolder does not exist before the first
  // save.
  ASSERT_FALSE(fs::exists(file().parent_path()));
  ASSERT_TRUE(store().save({{"main", kMain}}).ok());
  EXPECT_TRUE(fs::exists(file()));
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // The old value is copied before setenv can change it; a null value unsets the variable instead.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Puts back the old value, or unsets the variable when it had none before.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Kept as given, so the name must outlive the object; string literals do here.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DefaultWindowStateFile, LivesInTheConfigurationDirectoryOfTheIdentifier) {
  ScopedEnv home("HOME", "/home/ann");
  {
    ScopedEnv config("XDG_CONFIG_HOME", "/tmp/cfg");
    EXPECT_EQ(default_window_state_file("org.example.pexil"),
              fs::path("/tmp/cfg/org.example.pexil/.window-state.json"));
  }
  // Unset, empty and relative XDG_CONFIG_HOME values must all fall back to .config under HOME.
  for (const char* unusable : {static_cast<const char*>(nullptr), "", "relative/cfg"}) {
    ScopedEnv config("XDG_CONFIG_HOME", unusable);
    EXPECT_EQ(default_window_state_file("org.example.pexil"),
              fs::path("/home/ann/.config/org.example.pexil/.window-state.json"));
  }
}

}  // namespace
}  // namespace pexil::shell
