/*
 * ReleaseServer answers every GET through one catch-all route on a LocalServer: each request is
 * logged as a SeenRequest, then passed to the handler registered for its exact path, or answered
 * 404 when there is none. Tests install handlers with on, or through serve and redirect, which
 * build fixed answers, and read the log with seen, count or wait_for_count, the last blocking on
 * the condition variable that each request notifies. One mutex guards both the handler map and the
 * log, since handlers are set from the test thread while the server handles requests.
 */
#pragma once
// One HTTPS release server for a test: a manifest endpoint and archive addresses whose
// answers each test sets, with a record of the requests they saw.

#include <condition_variable>
#include <functional>
#include <mutex>

#include "fixtures.hpp"

namespace pexil::updater::testing {

struct SeenRequest {
  std::string path;
  std::string accept;
  std::string user_agent;
  bool asks_for_encoding = false;  // an Accept-Encoding header came
};

class ReleaseServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit ReleaseServer(const TestCertificates* certificates) : server_(certificates) {
    server_.routes().Get(".*",
                         [this](const httplib::Request& request, httplib::Response& response) {
                           Handler handler;
                           {
                             std::lock_guard lock(mutex_);
                             // The request is recorded and waiters woken before its handler runs,
                             // so an unmatched path is counted too, and a test waiting on the
                             // count can see a request whose handler is still holding it back.
                             seen_.push_back({request.path, request.get_header_value("Accept"),
                                              request.get_header_value("User-Agent"),
                                              request.has_header("Accept-Encoding")});
                             changed_.notify_all();
                             // The handler is copied out so it runs after the lock is released; a
                             // slow or blocking handler then does not stop later requests from
                             // being recorded or handlers from being replaced.
                             auto it = handlers_.find(request.path);
                             if (it != handlers_.end()) {
                               handler = it->second;
                             }
                           }
                           if (handler) {
                             handler(request, response);
                           } else {
                             response.status = 404;
                           }
                         });
    server_.start();
  }

  void on(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[path] = std::move(handler);
  }
  void serve(const std::string& path, int status, std::string body,
             std::string type = "application/json") {
    on(path, [status, body = std::move(body), type = std::move(type)](const httplib::Request&,
                                                                      httplib::Response& response) {
      response.status = status;
      // An empty body sets no content, so serve(path, 404, "") answers with the status alone.
      if (!body.empty()) {
        response.set_content(body, type.c_str());
      }
    });
  }
  // Answers `path` with a redirect to `target` and a small body of its own.
  void redirect(const std::string& path, int status, const std::string& target) {
    on(path, [status, target](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      response.set_header("Location", target);
      response.set_content("moved elsewhere", "text/plain");
    });
  }
  std::string url(const std::string& path) const { return server_.url(path); }

  std::vector<SeenRequest> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::size_t count(const std::string& path) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        seen_.begin(), seen_.end(), [&](const SeenRequest& r) { return r.path == path; }));
  }
  // Counts every request to the path since the server started, so a caller that reuses a server
  // passes its earlier count plus one; false means the limit passed first.
  bool wait_for_count(const std::string& path, std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      return static_cast<std::size_t>(std::count_if(seen_.begin(), seen_.end(), [&](const auto& r) {
               return r.path == path;
             })) >= count;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Handler> handlers_;
  std::vector<SeenRequest> seen_;
  // Last, so that it stops (and its handlers end) before the members they use go.
  LocalServer server_;
};

}  // namespace pexil::updater::testing
