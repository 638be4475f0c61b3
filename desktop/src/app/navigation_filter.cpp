#include "app/navigation_filter.hpp"

namespace pexil::app {

shell::Navigation link_router(const shell::ShellHandle&, std::string_view) {
  return shell::Navigation::kAllow;
}

}  // namespace pexil::app
