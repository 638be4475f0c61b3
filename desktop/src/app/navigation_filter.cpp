#include "app/navigation_filter.hpp"

#include "shell/asset_protocol.hpp"

namespace pexil::app {

std::array<std::string, 8> allowed_prefixes(std::string_view asset_scheme) {
  const std::string scheme(asset_scheme);
  return {scheme + "://",
          "http://localhost",
          "http://127.0.0.1",
          "http://" + scheme + ".localhost",
          "https://" + scheme + ".localhost",
          "about:",
          "data:",
          "blob:"};
}

LinkRoute route_link(std::string_view address, std::string_view asset_scheme) {
  // The allowed prefixes come first: "http://localhost…" also begins with "http://".
  for (const std::string& prefix : allowed_prefixes(asset_scheme)) {
    if (address.starts_with(prefix)) {
      return LinkRoute::kInternal;
    }
  }
  if (address.starts_with("http://") || address.starts_with("https://")) {
    return LinkRoute::kExternal;
  }
  return LinkRoute::kOther;
}

shell::Navigation link_router(const shell::ShellHandle& handle, std::string_view address) {
  if (route_link(address, shell::kAssetScheme) != LinkRoute::kExternal) {
    return shell::Navigation::kAllow;
  }
  // The pages open it in the browser; a failed emit must not let the address load here.
  (void)handle.emit_all(kOpenExternalLinkEvent, std::string(address));
  return shell::Navigation::kCancel;
}

}  // namespace pexil::app
