/*
 * Reads and writes the saved window geometry as one JSON object keyed by window label. restore
 * parses the whole file on each call and checks a single entry through read_entry, which needs all
 * seven members with the right types. save builds a fresh object from the map it is given, leaving
 * out denied labels, and replaces the file by writing a temporary file beside it, syncing, closing
 * and renaming it. TemporaryFile removes that temporary file on any return before the rename.
 * default_window_state_file chooses the configuration folder from the environment.
 */
#include "shell/window_state.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

namespace pexil::shell {
namespace {

using nlohmann::json;

// A member that is missing or of the wrong type makes the whole entry unreadable: a window
// restored from half an entry would land somewhere nobody put it.
std::optional<int> read_int(const json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_number_integer()) {
    return std::nullopt;
  }
  // The range check below is needed because a JSON integer such as 3000000000 fits in int64 but
  // not in int; such an entry is refused rather than cut down.
  auto value = it->get<std::int64_t>();
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return static_cast<int>(value);
}

std::optional<bool> read_flag(const json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_boolean()) {
    return std::nullopt;
  }
  return it->get<bool>();
}

std::optional<WindowState> read_entry(const json& entry) {
  if (!entry.is_object()) {
    return std::nullopt;
  }
  auto width = read_int(entry, "width");
  auto height = read_int(entry, "height");
  auto x = read_int(entry, "x");
  auto y = read_int(entry, "y");
  auto visible = read_flag(entry, "visible");
  auto decorated = read_flag(entry, "decorated");
  auto fullscreen = read_flag(entry, "fullscreen");
  // Only width and height must be positive; x and y may be zero or negative, so any position
  // within the int range is restored.
  if (!width || !height || !x || !y || !visible || !decorated || !fullscreen || *width <= 0 ||
      *height <= 0) {
    return std::nullopt;
  }
  return WindowState{*width, *height, *x, *y, *visible, *decorated, *fullscreen};
}

json write_entry(const WindowState& state) {
  // The maximized flag is deliberately absent: it is neither saved nor restored.
  return json{{"width", state.width},
              {"height", state.height},
              {"x", state.x},
              {"y", state.y},
              {"visible", state.visible},
              {"decorated", state.decorated},
              {"fullscreen", state.fullscreen}};
}

// write may take fewer bytes than asked, so the loop moves past what was written and tries again;
// EINTR retries without dropping anything.
Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Owns the temporary file until it has been renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path_template) : path_(std::move(path_template)) {
    // mkostemp replaces the trailing XXXXXX of path_ in place, so path() names the real file
    // afterwards; created_ records whether there is a file for the destructor to remove.
    fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
    created_ = fd_ >= 0;
  }
  // Runs on every return from save: it closes a descriptor that is still open and removes the
  // temporary file unless it was renamed into place.
  ~TemporaryFile() {
    (void)close();
    if (created_ && !renamed_) {
      ::unlink(path_.c_str());
    }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool opened() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  Result<void> close() {
    if (fd_ >= 0) {
      int rc = ::close(fd_);
      // The descriptor is forgotten before rc is checked, so a failed close is never tried again
      // by the destructor.
      fd_ = -1;
      if (rc != 0) {
        return fail(os_error_text(errno));
      }
    }
    return {};
  }
  void mark_renamed() { renamed_ = true; }

 private:
  std::string path_;
  int fd_ = -1;
  bool created_ = false;
  bool renamed_ = false;
};

}  // namespace

WindowStateStore::WindowStateStore(std::filesystem::path file, std::set<std::string> deny_list)
    : file_(std::move(file)), deny_list_(std::move(deny_list)) {}

std::optional<WindowState> WindowStateStore::restore(std::string_view label) const {
  // A denied label gives nothing even when the file still holds an entry for it.
  if (deny_list_.contains(std::string(label))) {
    return std::nullopt;
  }
  std::ifstream in(file_, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  // With exceptions off, malformed JSON yields a discarded value, which is not an object, so a
  // corrupt file restores nothing instead of throwing.
  json document = json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) {
    return std::nullopt;
  }
  auto it = document.find(std::string(label));
  if (it == document.end()) {
    return std::nullopt;
  }
  return read_entry(*it);
}

Result<void> WindowStateStore::save(const std::map<std::string, WindowState>& windows) const {
  // The file is replaced, not merged: labels saved earlier but absent from this map disappear from
  // it.
  json document = json::object();
  for (const auto& [label, state] : windows) {
    if (!deny_list_.contains(label)) {
      document[label] = write_entry(state);
    }
  }
  std::string text = document.dump(2);
  text.push_back('\n');

  std::error_code ec;
  std::filesystem::path folder = file_.parent_path();
  if (!folder.empty()) {
    // Missing parent folders are created; a folder that already exists is not an error.
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      return fail(os_error_text(ec.value()));
    }
  }
  // The temporary file sits beside the real one so that the rename stays on one file system
  // and replaces the old contents in one step.
  TemporaryFile temporary(file_.string() + ".XXXXXX");
  if (!temporary.opened()) {
    return fail(os_error_text(errno));
  }
  if (auto written = write_all(temporary.fd(), text); !written) {
    return written;
  }
  // The bytes are flushed to disk before the rename, so the name never points at a file whose
  // contents were not yet written.
  if (::fsync(temporary.fd()) != 0) {
    return fail(os_error_text(errno));
  }
  if (auto closed = temporary.close(); !closed) {
    return closed;
  }
  if (::rename(temporary.path().c_str(), file_.c_str()) != 0) {
    return fail(os_error_text(errno));
  }
  // After the rename the temporary name no longer holds this file, so the destructor must not
  // unlink it.
  temporary.mark_renamed();
  return {};
}

std::filesystem::path default_window_state_file(std::string_view identifier) {
  std::filesystem::path base;
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  // Only an absolute XDG_CONFIG_HOME is used; an empty or relative value falls back to
  // HOME/.config, and with HOME unset the base is the relative ".config".
  if (config_home != nullptr && config_home[0] == '/') {
    base = config_home;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home != nullptr ? home : "") / ".config";
  }
  // For example, XDG_CONFIG_HOME=/cfg and identifier "app" give /cfg/app/.window-state.json.
  return base / identifier / ".window-state.json";
}

}  // namespace pexil::shell
