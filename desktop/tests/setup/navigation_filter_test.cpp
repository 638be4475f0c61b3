// The navigation filter "link-router": which addresses proceed, which are handed to the pages.
#include <gtest/gtest.h>

#include "app/navigation_filter.hpp"
#include "recording_backend.hpp"

namespace pexil::app {
namespace {

using shell::Navigation;

// Turns a route into text so that EXPECT_STREQ prints readable names on a mismatch. "?" covers
// values outside the enum.
const char* name_of(LinkRoute route) {
  switch (route) {
    case LinkRoute::kInternal:
      return "internal";
    case LinkRoute::kExternal:
      return "external";
    case LinkRoute::kOther:
      return "other";
  }
  return "?";
}

// One address with the route it must take when the asset scheme is named "pexil".
struct Case {
  const char* address;
  LinkRoute route;
};

// Every address as the web view writes it out.
const std::vector<Case> kCases = {
    // The application's own pages under the asset scheme, and its http(s) origins.
    {"pexil://localhost/index.html", LinkRoute::kInternal},
    {"pexil://localhost/", LinkRoute::kInternal},
    {"pexil://", LinkRoute::kInternal},
    {"http://pexil.localhost/index.html", LinkRoute::kInternal},
    {"https://pexil.localhost/", LinkRoute::kInternal},
    // Local development servers, whatever the port and path.
    {"http://localhost/", LinkRoute::kInternal},
    {"http://localhost", LinkRoute::kInternal},
    {"http://localhost:8000/index.html", LinkRoute::kInternal},
    {"http://127.0.0.1/", LinkRoute::kInternal},
    {"http://127.0.0.1:8080/cb", LinkRoute::kInternal},
    // Addresses that merely begin with an allowed prefix.
    {"http://127.0.0.10/", LinkRoute::kInternal},
    {"http://127.0.0.123:9/x", LinkRoute::kInternal},
    {"http://localhost.example.org/", LinkRoute::kInternal},
    {"http://localhostile.example/", LinkRoute::kInternal},
    {"https://pexil.localhost.example.org/", LinkRoute::kInternal},
    // Page-internal kinds.
    {"about:blank", LinkRoute::kInternal},
    {"about:srcdoc", LinkRoute::kInternal},
    {"data:text/html,<p>hi</p>", LinkRoute::kInternal},
    {"data:", LinkRoute::kInternal},
    {"blob:pexil://localhost/0b0e7c2e-4a1e-4f0e-9a43-3f2d8e3b1c11", LinkRoute::kInternal},
    // External web addresses: every other http and https address.
    {"https://example.org/", LinkRoute::kExternal},
    {"https://example.org/a/b?q=1#top", LinkRoute::kExternal},
    {"http://example.org/", LinkRoute::kExternal},
    {"https://localhost/", LinkRoute::kExternal},
    {"https://localhost:8000/index.html", LinkRoute::kExternal},
    {"https://127.0.0.1/", LinkRoute::kExternal},
    {"http://127.0.0.2/", LinkRoute::kExternal},
    {"http://127.1/", LinkRoute::kExternal},
    {"http://[::1]:8000/", LinkRoute::kExternal},
    {"http://0.0.0.0/", LinkRoute::kExternal},
    {"http://pexil.example/", LinkRoute::kExternal},
    {"http://ipc.localhost/js_log", LinkRoute::kExternal},
    {"https://asset.localhost/x", LinkRoute::kExternal},
    {"http://", LinkRoute::kExternal},
    {"https://", LinkRoute::kExternal},
    // Every other scheme proceeds, and so does anything that is not an http(s) prefix.
    {"mailto:ann@example.org", LinkRoute::kOther},
    {"tel:+441234567890", LinkRoute::kOther},
    {"ipc://localhost/js_log", LinkRoute::kOther},
    {"file:///home/ann/notes.txt", LinkRoute::kOther},
    {"ftp://example.org/", LinkRoute::kOther},
    {"wss://example.org/socket", LinkRoute::kOther},
    {"http:/example.org/", LinkRoute::kOther},
    {"https:example.org", LinkRoute::kOther},
    {"", LinkRoute::kOther},
    {" https://example.org/", LinkRoute::kOther},
    // Byte comparisons are case-sensitive.
    {"HTTPS://example.org/", LinkRoute::kOther},
    {"Http://localhost/", LinkRoute::kOther},
    {"ABOUT:blank", LinkRoute::kOther},
    {"PEXIL://localhost/", LinkRoute::kOther},
    {"http://LOCALHOST/", LinkRoute::kExternal},
    {"https://PEXIL.localhost/", LinkRoute::kExternal},
};

// Every case is routed with the scheme name "pexil". The address is streamed so that a failure
// names it.
TEST(RouteLink, EveryAddressKindTakesItsRoute) {
  for (const Case& c : kCases) {
    EXPECT_STREQ(name_of(route_link(c.address, "pexil")), name_of(c.route)) << c.address;
  }
}

// The eight prefixes are built from the scheme name: "<name>://", the two loopback development
// origins, http and https "<name>.localhost", then about:, data: and blob:.
TEST(RouteLink, ThePrefixesOfTheAssetSchemeFollowItsName) {
  auto prefixes = allowed_prefixes("tauri");
  EXPECT_EQ(prefixes,
            (std::array<std::string, 8>{"tauri://", "http://localhost", "http://127.0.0.1",
                                        "http://tauri.localhost", "https://tauri.localhost",
                                        "about:", "data:", "blob:"}));
  EXPECT_EQ(route_link("tauri://localhost/", "tauri"), LinkRoute::kInternal);
  EXPECT_EQ(route_link("pexil://localhost/", "tauri"), LinkRoute::kOther);
  EXPECT_EQ(route_link("https://pexil.localhost/", "tauri"), LinkRoute::kExternal);
}

// A recording backend behind a default test handle, shared by all cases of a test in turn.
class LinkRouter : public ::testing::Test {
 protected:
  std::shared_ptr<testing::RecordingBackend> backend_ =
      std::make_shared<testing::RecordingBackend>();
  shell::ShellHandle handle_ = testing::make_test_handle(backend_);
};

// The cases share one backend, so each check compares against the event count taken before its own
// call. An external address must be cancelled with exactly one event, without a label, whose
// payload is the address unchanged as a JSON string. Every other route is allowed and emits
// nothing.
TEST_F(LinkRouter, ExternalAddressesAreCancelledAndSentUnchangedToEveryWebView) {
  for (const Case& c : kCases) {
    const std::size_t before = backend_->events().size();
    Navigation decision = link_router(handle_, c.address);
    auto events = backend_->events();
    if (c.route == LinkRoute::kExternal) {
      EXPECT_EQ(decision, Navigation::kCancel) << c.address;
      ASSERT_EQ(events.size(), before + 1) << c.address;
      EXPECT_FALSE(events.back().label.has_value()) << "to every web view: " << c.address;
      EXPECT_EQ(events.back().event, "open-external-link");
      EXPECT_EQ(events.back().payload, nlohmann::json(std::string(c.address)));
    } else {
      EXPECT_EQ(decision, Navigation::kAllow) << c.address;
      EXPECT_EQ(events.size(), before) << "nothing emitted for " << c.address;
    }
  }
}

// A backend whose events cannot be delivered.
class RefusingBackend : public testing::RecordingBackend {
 public:
  // The event is recorded first, so the test can see that delivery was attempted, and only then is
  // the failure reported.
  Result<void> emit(const shell::EventTarget& target, std::string_view event,
                    const nlohmann::json& payload) override {
    (void)RecordingBackend::emit(target, event, payload);
    return fail(std::string("no web view"));
  }
};

// A failed emit leaves the decision as it was: the external address is still cancelled after one
// attempted event, and a local development address is still allowed.
TEST(LinkRouterEmitFailure, AnExternalAddressIsCancelledEvenWhenTheEventFails) {
  auto backend = std::make_shared<RefusingBackend>();
  auto handle = testing::make_test_handle(backend);
  EXPECT_EQ(link_router(handle, "https://example.org/"), Navigation::kCancel);
  EXPECT_EQ(backend->events_named("open-external-link").size(), 1u);
  EXPECT_EQ(link_router(handle, "http://localhost:8000/"), Navigation::kAllow);
}

}  // namespace
}  // namespace pexil::app
