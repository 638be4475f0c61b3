#pragma once
// The one place where the page commands meet the modules that implement them. The GUI
// start-up and `pexil-headless` both take their operations from here, so the two run the
// same commands.

#include "commands/operations.hpp"

namespace pexil::commands {

// Every operation this build has; the slots of modules not built yet stay empty.
CommandOperations default_operations();

}  // namespace pexil::commands
