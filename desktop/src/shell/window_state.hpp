#pragma once
// The window-state store: per window label, the size, position and flags saved in
// ".window-state.json" in the application's configuration directory and restored when the
// window is created. Windows on the deny list are neither saved nor restored, and the
// maximized state is never saved or restored.

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace pexil::shell {

struct WindowState {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
};

class WindowStateStore {
 public:
  WindowStateStore(std::filesystem::path file, std::set<std::string> deny_list);

  // What was saved for the label; nothing when denied, missing, or the file is unreadable.
  std::optional<WindowState> restore(std::string_view label) const;
  // Replaces the file's contents with these windows (denied labels left out), written to a
  // temporary file and renamed into place so that no exit leaves a half-written file.
  Result<void> save(const std::map<std::string, WindowState>& windows) const;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  std::set<std::string> deny_list_;
};

// $XDG_CONFIG_HOME/<identifier>/.window-state.json (~/.config when XDG_CONFIG_HOME is unset).
std::filesystem::path default_window_state_file(std::string_view identifier);

}  // namespace pexil::shell
