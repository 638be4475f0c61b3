#pragma once
// The asset scheme's handler: pexil://localhost/<path> answered from the compiled-in table
// with the status, MIME type and headers that serve_asset gives.

#include <memory>

#include <webkit2/webkit2.h>

#include "description/description.hpp"

namespace pexil::shell::gtk {

void register_asset_scheme(WebKitWebContext* context,
                           std::shared_ptr<const description::Description> description);

}  // namespace pexil::shell::gtk
