#include "app/setup_step.hpp"

namespace pexil::app {

Result<void> setup_step(const shell::ShellHandle&) {
  return {};
}

}  // namespace pexil::app
