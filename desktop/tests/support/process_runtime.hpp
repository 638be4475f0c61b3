#pragma once
// One task runtime for the whole test program. Tasks hold shell handles and through them
// the runtime; a runtime whose last reference went away inside one of its own tasks would
// have that worker join itself, so tests keep this one alive until the program ends.

#include <memory>

#include "shell/task_runtime.hpp"

namespace pexil::testing {

inline std::shared_ptr<shell::TaskRuntime> process_runtime() {
  static const auto runtime = std::make_shared<shell::TaskRuntime>(4);
  return runtime;
}

}  // namespace pexil::testing
