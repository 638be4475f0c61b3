#include "commands/default_operations.hpp"

namespace pexil::commands {

CommandOperations default_operations() {
  CommandOperations operations;
  return operations;
}

}  // namespace pexil::commands
