// The real program with a set-up step that fails, for the test of the start-up's status 101.
#include "app/run.hpp"

int main() {
  auto deps = pexil::app::default_dependencies();
  deps.setup = [](const pexil::shell::ShellHandle&) -> pexil::Result<void> {
    return pexil::fail("the menu bar could not be installed");
  };
  pexil::app::run_with(deps);
}
