#pragma once
// A certificate authority made for one test run and an HTTPS server whose certificate it
// signed, standing in for the chat server's token endpoint.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "temp_folder.hpp"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace pexil::devicelink::testing {

// Key pairs and certificates in a private temporary folder, made with the openssl tool.
class TestAuthority {
 public:
  // Made once per test program.
  static const TestAuthority& instance();

  const std::string& ca_pem() const { return ca_pem_; }
  const std::string& server_certificate_path() const { return server_certificate_; }
  const std::string& server_key_path() const { return server_key_; }

 private:
  TestAuthority();
  pexil::testing::TempFolder folder_{"pexil-devicelink-tls"};
  std::string ca_pem_;
  std::string server_certificate_;
  std::string server_key_;
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  bool has_header(const std::string& name) const;
  std::string header(const std::string& name) const;
};

// Answers every POST and GET on 127.0.0.1 through `reply`, over TLS with the test
// authority's certificate (or over plain http when asked), and records what it received.
class TokenServer {
 public:
  struct Reply {
    Reply(int status, std::string body, std::string location = {})
        : status(status), body(std::move(body)), location(std::move(location)) {}
    int status;
    std::string body;
    std::string location;  // sent as "Location" when not empty
    // Instead of the body: a chunked one of `body`'s first byte that does not end while the
    // client reads (endless_body.hpp).
    bool without_end = false;
  };
  enum class Transport { kTls, kPlain };
  explicit TokenServer(std::function<Reply(const RecordedRequest&)> reply,
                       Transport transport = Transport::kTls);
  ~TokenServer();

  // "https://127.0.0.1:<port>", or "http://…" for a plain server
  std::string address() const;
  int port() const { return port_; }
  std::vector<RecordedRequest> requests() const;

 private:
  std::function<Reply(const RecordedRequest&)> reply_;
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace pexil::devicelink::testing
