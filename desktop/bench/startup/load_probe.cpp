// Preloaded into both programs the start-up benchmark compares. It wraps WebKit's
// webkit_web_view_load_uri and writes, to the file descriptor named by PEXIL_LOAD_PROBE_FD,
// one line "requested <CLOCK_MONOTONIC nanoseconds>" when the program asks for its page and
// one line "loaded <nanoseconds>" when that page's load has finished. Measuring from outside keeps
// the shipped program free of benchmark hooks, and measures both programs the same way.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <webkit2/webkit2.h>

namespace {

using LoadUri = void (*)(WebKitWebView*, const gchar*);

void report(const char* what) {
  const char* fd_text = std::getenv("PEXIL_LOAD_PROBE_FD");
  if (fd_text == nullptr) {
    return;
  }
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  char line[64];
  int length = std::snprintf(line, sizeof line, "%s %lld\n", what,
                             static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec);
  if (write(std::atoi(fd_text), line, static_cast<size_t>(length)) < 0) {
    std::perror("load probe");
  }
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  static bool reported = false;
  if (event == WEBKIT_LOAD_FINISHED && !reported) {
    reported = true;
    report("loaded");
  }
}

}  // namespace

extern "C" void webkit_web_view_load_uri(WebKitWebView* web_view, const gchar* uri) {
  static auto real = reinterpret_cast<LoadUri>(dlsym(RTLD_NEXT, "webkit_web_view_load_uri"));
  static bool requested = false;
  if (!requested) {
    requested = true;
    report("requested");
  }
  g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  real(web_view, uri);
}
