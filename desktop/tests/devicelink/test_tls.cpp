#include "test_tls.hpp"

#include <httplib.h>
#include <strings.h>

#include <chrono>
#include <fstream>
#include <stdexcept>

#include "child_process.hpp"
#include "endless_body.hpp"

namespace pexil::devicelink::testing {
namespace {

// How long one openssl step may take.
constexpr std::chrono::seconds kStepLimit{120};

// Runs the command through the shell with its output and errors discarded. Any result from wait
// other than 0 within kStepLimit throws with the command in the message, so a failing step stops
// the authority from being built.
void run(const std::string& command) {
  pexil::testing::ChildOptions options;
  options.output = pexil::testing::ChildOptions::Stream::kNull;
  options.error = pexil::testing::ChildOptions::Stream::kNull;
  pexil::testing::ChildProcess shell({"/bin/sh", "-c", command}, options);
  if (shell.wait(kStepLimit) != 0) {
    throw std::runtime_error("test certificate step failed: " + command);
  }
}

}  // namespace

const TestAuthority& TestAuthority::instance() {
  // A function-local static is built on the first call only, and C++ makes that first build safe
  // when several threads call at once; every later call shares the same files.
  static const TestAuthority authority;
  return authority;
}

TestAuthority::TestAuthority() {
  const std::string ca_key = folder_ / "ca.key";
  const std::string ca_certificate = folder_ / "ca.pem";
  const std::string request = folder_ / "server.csr";
  const std::string extensions = folder_ / "server.ext";
  server_key_ = folder_ / "server.key";
  server_certificate_ = folder_ / "server.pem";
  std::ofstream(extensions) << "subjectAltName=IP:127.0.0.1\n"
                               "basicConstraints=critical,CA:FALSE\n"
                               "keyUsage=critical,digitalSignature\n"
                               "extendedKeyUsage=serverAuth\n";
  // P-256 EC keys, written without a passphrase (-nodes) so the server can load its key without a
  // prompt.
  const std::string curve = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  // First a self-signed CA certificate, valid for two days and allowed to sign certificates; the
  // paths are wrapped in single quotes for the shell.
  run("openssl req -x509" + curve + " -keyout '" + ca_key + "' -out '" + ca_certificate +
      "' -days 2 -subj '/CN=Pexil device link test authority'"
      " -addext 'basicConstraints=critical,CA:TRUE'"
      " -addext 'keyUsage=critical,keyCertSign,cRLSign'");
  // Then a server key and a signing request whose subject is 127.0.0.1.
  run("openssl req" + curve + " -keyout '" + server_key_ + "' -out '" + request +
      "' -subj '/CN=127.0.0.1'");
  // Last, the CA signs the request with the extensions file; -CAcreateserial writes the serial
  // file the CA needs into the folder.
  run("openssl x509 -req -in '" + request + "' -CA '" + ca_certificate + "' -CAkey '" + ca_key +
      "' -CAcreateserial -days 2 -extfile '" + extensions + "' -out '" + server_certificate_ + "'");
  // Only the CA certificate's text is kept in memory; the server key and certificate stay as files
  // because the server is built from their paths.
  ca_pem_ = pexil::testing::read_file(ca_certificate);
}

// Header names are matched without regard to case, as HTTP header names are.
bool RecordedRequest::has_header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) {
      return true;
    }
  }
  return false;
}

// Returns the first match's value, or an empty string when none matches; has_header is needed to
// tell a missing header from an empty one.
std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) {
      return value;
    }
  }
  return {};
}

TokenServer::TokenServer(std::function<Reply(const RecordedRequest&)> reply, Transport transport)
    : reply_(std::move(reply)) {
  if (transport == Transport::kTls) {
    const auto& authority = TestAuthority::instance();
    server_ = std::make_unique<httplib::SSLServer>(authority.server_certificate_path().c_str(),
                                                   authority.server_key_path().c_str());
    scheme_ = "https";
  } else {
    server_ = std::make_unique<httplib::Server>();
    scheme_ = "http";
  }
  // The request is recorded under the mutex before reply_ runs, so requests() already shows it
  // while a reply function is still blocking.
  const auto answer = [this](const httplib::Request& request, httplib::Response& response) {
    RecordedRequest recorded{request.method, request.path, {}, request.body};
    for (const auto& [name, value] : request.headers) {
      recorded.headers.emplace_back(name, value);
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(recorded);
    }
    const Reply reply = reply_(recorded);
    response.status = reply.status;
    if (!reply.location.empty()) {
      response.set_header("Location", reply.location);
    }
    if (reply.without_end) {
      // body.at(0) throws std::out_of_range on an empty body, so a reply without end needs at
      // least one character.
      pexil::testing::send_without_end(response, "application/json", reply.body.at(0));
    } else {
      response.set_content(reply.body, "application/json");
    }
  };
  // The pattern .* matches every path, so any POST or GET reaches the same handler.
  server_->Post(".*", answer);
  server_->Get(".*", answer);
  // Bound and listening before the server thread starts, so a client never races it.
  port_ = server_->bind_to_any_port("127.0.0.1");
  // A port of zero or below means no port was bound.
  if (port_ <= 0) {
    throw std::runtime_error("the token server could not bind");
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only reaches a server that is running; wait for that (bounded) so that the
  // destructor can always end it.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The wait gives up after 10 seconds even if the server has not started, and the constructor
  // then returns anyway.
  while (!server_->is_running() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TokenServer::~TokenServer() {
  // stop must come before join: listen_after_bind blocks until the server is stopped, so joining
  // first would never return.
  server_->stop();
  thread_.join();
}

std::string TokenServer::address() const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_);
}

// Returns a copy taken under the lock, since the server thread may append while the test reads.
std::vector<RecordedRequest> TokenServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace pexil::devicelink::testing
