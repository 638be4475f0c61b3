#pragma once
// The native log written to a file of a temporary folder, read back line by line.

#include <fstream>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "temp_folder.hpp"

namespace pexil::testing {

class LogCapture {
 public:
  LogCapture() {
    log::install_log(
        {.overall = log::Level::kInfo, .to_stdout = false, .file = folder_ / "Pexil.log"});
  }
  ~LogCapture() { log::uninstall_log(); }
  // Every line without its date and time.
  std::vector<std::string> lines() const {
    std::ifstream in(folder_ / "Pexil.log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      out.push_back(line.substr(line.find("][", line.find("][") + 2) + 1));
    }
    return out;
  }

 private:
  TempFolder folder_{"pexil-notifypanel"};
};

}  // namespace pexil::testing
