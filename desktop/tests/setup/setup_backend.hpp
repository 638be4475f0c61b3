#pragma once
// A recording backend that also keeps what the set-up step does to the shell, in order and
// interleaved with the log records written meanwhile, and can be told to refuse each step.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "recording_backend.hpp"
#include "test_support.hpp"

namespace pexil::testing {

// Sends the log to a file of its own for one test; its records are read back as
// "log <LEVEL> <target>: <message>".
class LogCapture {
 public:
  LogCapture() {
    log::Settings settings;
    settings.to_stdout = false;
    settings.file = dir_.path() / "test.log";
    log::install_log(settings);
  }
  ~LogCapture() { log::uninstall_log(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> records() const {
    std::vector<std::string> out;
    std::string text = read_file(dir_.path() / "test.log");
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      std::string_view line(text.data() + start, end - start);
      // "[date][time][target][LEVEL] message": the date and time are dropped.
      std::size_t target = line.find('[', line.find(']', line.find(']') + 1));
      std::size_t level = line.find("][", target);
      std::size_t message = line.find("] ", level);
      out.push_back("log " + std::string(line.substr(level + 2, message - level - 2)) + " " +
                    std::string(line.substr(target + 1, level - target - 1)) + ": " +
                    std::string(line.substr(message + 2)));
      start = end + 1;
    }
    return out;
  }

 private:
  TempFolder dir_;
};

class SetupBackend : public RecordingBackend {
 public:
  explicit SetupBackend(const LogCapture& log) : log_(log) {}

  bool refuse_menu = false;
  bool refuse_icon = false;
  bool refuse_theme = false;

  Result<void> set_menu(const std::vector<shell::MenuItem>& submenus) override {
    note("menu");
    menus.push_back(submenus);
    return refuse_menu ? Result<void>(fail("menu refused")) : RecordingBackend::set_menu(submenus);
  }
  Result<void> set_default_icon_png(std::span<const std::uint8_t> png) override {
    note("icon");
    icons.emplace_back(png.begin(), png.end());
    return refuse_icon ? Result<void>(fail("icon refused")) : Result<void>();
  }
  Result<void> set_dark_theme(std::string_view label) override {
    note("dark theme " + std::string(label));
    return refuse_theme ? Result<void>(fail("theme refused")) : Result<void>();
  }
  // Marks an effect outside the backend (the update checker's start).
  void note(std::string effect) { effects_.push_back({std::move(effect), log_.records().size()}); }

  // The effects with the log records placed where they were written.
  std::vector<std::string> timeline() const {
    std::vector<std::string> records = log_.records();
    std::vector<std::string> out;
    std::size_t written = 0;
    for (const auto& [effect, records_before] : effects_) {
      for (; written < records_before; ++written) {
        out.push_back(records[written]);
      }
      out.push_back(effect);
    }
    for (; written < records.size(); ++written) {
      out.push_back(records[written]);
    }
    return out;
  }

  std::vector<std::vector<shell::MenuItem>> menus;
  std::vector<std::vector<std::uint8_t>> icons;

 private:
  struct Effect {
    std::string name;
    std::size_t records_before;
  };
  const LogCapture& log_;
  std::vector<Effect> effects_;
};

}  // namespace pexil::testing
