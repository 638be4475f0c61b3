#pragma once
// One test-only Pexil (the page driver build) with its own home and XDG folders, its log in
// files, and a request line to its main page answered on a pipe.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "child_process.hpp"

namespace pexil::testing {

class DrivenPexil {
 public:
  // Starts `program` with HOME and the XDG folders under `home`, which it creates.
  DrivenPexil(const std::filesystem::path& program, const std::filesystem::path& home);
  ~DrivenPexil();  // ends the process group and waits until none of it runs
  DrivenPexil(const DrivenPexil&) = delete;
  DrivenPexil& operator=(const DrivenPexil&) = delete;

  bool started() const { return child_ && child_->started(); }
  // The program's process, which leads its process group (WebKit's processes among it).
  pid_t pid() const { return child_ ? child_->pid() : -1; }

  // Runs `body` as an async function in the main page: {"ok": value} or {"err": text}.
  nlohmann::json script(const std::string& body, std::chrono::milliseconds limit);
  // Writes what the main web view shows to a PNG file.
  nlohmann::json snapshot(const std::filesystem::path& png, std::chrono::milliseconds limit);
  // Standard error and the log the process wrote, for failure messages.
  std::string output() const;

 private:
  nlohmann::json request(nlohmann::json body, std::chrono::milliseconds limit);

  std::filesystem::path home_;
  std::unique_ptr<ChildProcess> child_;  // requests go to its standard input
  int answers_ = -1;                     // the child's descriptor 3
  int next_id_ = 1;
  std::string pending_;  // answer bytes read past the last line
};

// Starts nearby mode in the main page under `nick` and joins the channel `channel` (as typed),
// as a user would; the script's reply.
nlohmann::json start_nearby_and_join(DrivenPexil& pexil, const std::string& nick,
                                     const std::string& channel, std::chrono::milliseconds limit);

}  // namespace pexil::testing
