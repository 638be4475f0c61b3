#include "shell/url_opener.hpp"

#include <memory>
#include <string>

#include <gio/gio.h>

namespace pexil::shell {
namespace {

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

}  // namespace

Result<void> open_with_default_handler(std::string_view address) {
  // GIO takes a C string; an address with a NUL byte would be opened cut short, as a
  // different address than the one that was checked.
  if (address.find('\0') != std::string_view::npos) {
    return fail("the address holds a NUL byte");
  }
  const std::string uri(address);
  GError* raw_error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw_error)) {
    ErrorPtr error(raw_error);
    return fail(error ? error->message : "no handler could open " + uri);
  }
  return {};
}

}  // namespace pexil::shell
