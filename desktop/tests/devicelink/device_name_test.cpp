/*
 * Checks hostname(), which runs a host-name tool, trims white space from its output and falls back
 * to "Pexil desktop" when the output is blank or not UTF-8, or when the tool cannot be started.
 * Each case writes its own script into a temporary folder, and the last test reaches the tool
 * through PATH.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "devicelink/device_name.hpp"
#include "temp_folder.hpp"
#include "tool_script.hpp"

namespace pexil::devicelink {
namespace {

using pexil::testing::TempFolder;
using testing::write_script;

TEST(Hostname, TakesTheToolsTrimmedOutputOrFallsBack) {
  struct Case {
    const char* what;
    std::string script;
    std::string name;
  };
  // Output on stderr is ignored, and a non-zero exit status does not discard what was printed.
  const Case cases[] = {
      {"line feed at the end", "printf 'studio-7\\n'", "studio-7"},
      {"white space at both ends", "printf ' \\t Ann s Mac \\r\\n'", "Ann s Mac"},
      {"letters outside ASCII", "printf 'Zoë’s box\\n'", "Zoë’s box"},
      {"blank output", "printf ' \\n\\t'", "Pexil desktop"},
      {"no output", "true", "Pexil desktop"},
      {"not UTF-8", "printf 'box\\377\\n'", "Pexil desktop"},
      {"error output only", "echo oops >&2", "Pexil desktop"},
      {"failing exit status", "printf 'named\\n'; exit 3", "named"},
  };
  TempFolder folder;
  int index = 0;
  for (const auto& c : cases) {
    // A distinct name per case, so no case runs an earlier case's script.
    const std::string tool = write_script(folder, "tool" + std::to_string(index++), c.script);
    EXPECT_EQ(hostname(tool), c.name) << c.what;
  }
}

TEST(Hostname, FallsBackWhenTheToolCannotBeStarted) {
  TempFolder folder;
  EXPECT_EQ(hostname((folder / "absent").string()), "Pexil desktop");
  EXPECT_EQ(hostname("pexil-no-such-host-name-tool"), "Pexil desktop");
  const std::string not_executable = (folder / "plain").string();
  write_script(folder, "plain", "echo x");
  // Read permission only, so the file exists but cannot be executed.
  std::filesystem::permissions(not_executable, std::filesystem::perms::owner_read);
  EXPECT_EQ(hostname(not_executable), "Pexil desktop");
}

TEST(Hostname, FindsTheToolThroughTheSearchPath) {
  TempFolder folder;
  write_script(folder, "hostname", "printf 'from-path\\n'");
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (folder.path().string() + ":" + old_path).c_str(), 1);
  // With no argument, the tool named "hostname" is found through PATH.
  EXPECT_EQ(hostname(), "from-path");
  ::setenv("PATH", folder.path().c_str(), 1);
  // PATH now holds only the folder, and the script is gone, so no tool can be found.
  std::filesystem::remove(folder / "hostname");
  EXPECT_EQ(hostname(), "Pexil desktop");
  ::setenv("PATH", old_path.c_str(), 1);
}

}  // namespace
}  // namespace pexil::devicelink
