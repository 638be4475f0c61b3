#pragma once
// Reads the configuration and package information from the JSON form the build compiles
// in (desktop/config/app.json after the build's substitutions).

#include <string_view>

#include "base/result.hpp"
#include "description/description.hpp"

namespace pexil::description {

struct ReadConfig {
  Config config;
  PackageInfo package;
};

Result<ReadConfig> read_config(std::string_view json_text);

}  // namespace pexil::description
