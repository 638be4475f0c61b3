#pragma once
// Real components for the updater's tests: a test certificate authority made with openssl, a
// local HTTPS server (cpp-httplib), minisign keys and signatures made with Debian's minisign,
// and tar.gz archives written with libarchive (including the malformed entries a hostile
// release server could send).

#include <archive.h>
#include <archive_entry.h>
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "crypto/base64.hpp"
#include "temp_folder.hpp"

namespace pexil::updater::testing {

namespace fs = std::filesystem;

using pexil::testing::read_file;
using pexil::testing::TempFolder;

inline void write_file(const fs::path& path, const std::string& content, mode_t mode = 0644) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  chmod(path.c_str(), mode);
}

// How long one command of `run` may take (openssl making RSA keys is the slowest).
inline constexpr std::chrono::seconds kCommandLimit{120};

// Runs a command through the shell, without input; throws when it fails or takes longer than
// `kCommandLimit`. Its standard output and error are returned.
inline std::string run(const std::string& command) {
  pexil::testing::ChildOptions options;
  options.input = pexil::testing::ChildOptions::Stream::kNull;
  options.output = pexil::testing::ChildOptions::Stream::kPipe;
  pexil::testing::ChildProcess shell({"/bin/sh", "-c", "(" + command + ") 2>&1"}, options);
  if (!shell.started()) {
    throw std::runtime_error("could not start the shell for: " + command);
  }
  const auto output = shell.read_output(kCommandLimit);
  const auto status = shell.wait(kCommandLimit);
  if (!output || status != 0) {
    throw std::runtime_error("command failed: " + command + "\n" + output.value_or(""));
  }
  return *output;
}

inline std::string quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

// A certificate authority and a server certificate for 127.0.0.1 and localhost, made at run
// time. The HTTP client trusts the authority when it is handed its PEM text (`ca_pem`).
struct TestCertificates {
  TempFolder dir;
  fs::path ca_cert = dir / "ca.pem";
  fs::path server_cert = dir / "server.pem";
  fs::path server_key = dir / "server.key";

  TestCertificates() {
    const auto d = quoted(dir.path());
    run("cd " + d +
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2"
        " -subj '/CN=Pexil test CA'"
        " && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr"
        " -subj '/CN=127.0.0.1'"
        " && printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > ext.cnf"
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
        " -out server.pem -days 2 -extfile ext.cnf");
  }
  std::string ca_pem() const { return read_file(ca_cert); }
};

// A local HTTP or HTTPS server on a port of the system's choosing.
class LocalServer {
 public:
  // HTTPS with the given certificates, or plain HTTP when none are given.
  explicit LocalServer(const TestCertificates* certificates = nullptr) {
    if (certificates) {
      server_ = std::make_unique<httplib::SSLServer>(certificates->server_cert.c_str(),
                                                     certificates->server_key.c_str());
      scheme_ = "https";
    } else {
      server_ = std::make_unique<httplib::Server>();
      scheme_ = "http";
    }
  }
  ~LocalServer() { stop(); }

  httplib::Server& routes() { return *server_; }

  void start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
      throw std::runtime_error("bind failed");
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // A stop before the loop runs would be lost, so wait (bounded) until it does.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_->is_running() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::yield();
    }
  }
  void stop() {
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
  }
  std::string url(const std::string& path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = 0;
  std::thread thread_;
};

// The address of a loopback port that nobody listens on (bound by the system, then closed).
inline std::string closed_port_url(const std::string& path) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + path;
}

// A minisign key pair without a password, made with Debian's minisign.
struct MinisignKey {
  TempFolder dir;
  fs::path public_key = dir / "key.pub";
  fs::path secret_key = dir / "key.sec";

  MinisignKey() { run("minisign -G -W -p " + quoted(public_key) + " -s " + quoted(secret_key)); }
  // The configuration's "pubkey": Base64 of the public-key file.
  std::string pubkey_base64() const { return base64_text(read_file(public_key)); }

  enum class Kind { kLegacy, kPrehashed };
  // The manifest's "signature": Base64 of the signature file.
  std::string sign(const std::string& data, Kind kind,
                   const std::string& trusted_comment = "") const {
    write_file(dir / "data", data);
    std::string command = "minisign -S -s " + quoted(secret_key) + " -m " + quoted(dir / "data") +
                          " -x " + quoted(dir / "data.sig");
    if (kind == Kind::kLegacy) {
      command += " -l";
    }
    if (!trusted_comment.empty()) {
      command += " -t '" + trusted_comment + "'";
    }
    run(command);
    return base64_text(read_file(dir / "data.sig"));
  }

  static std::string base64_text(const std::string& text) {
    return crypto::base64(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
};

// Writes tar.gz archives entry by entry, hostile ones included.
class TarBuilder {
 public:
  TarBuilder() : writer_(archive_write_new()) {
    archive_write_set_format_pax_restricted(writer_);
    archive_write_add_filter_gzip(writer_);
    archive_write_open(writer_, this, nullptr, &TarBuilder::on_write, nullptr);
  }
  ~TarBuilder() { archive_write_free(writer_); }
  TarBuilder(const TarBuilder&) = delete;
  TarBuilder& operator=(const TarBuilder&) = delete;

  TarBuilder& folder(const std::string& path, mode_t mode = 0755) {
    return add(path, AE_IFDIR, mode, "", nullptr, nullptr);
  }
  TarBuilder& file(const std::string& path, const std::string& content, mode_t mode = 0644) {
    return add(path, AE_IFREG, mode, content, nullptr, nullptr);
  }
  TarBuilder& symlink(const std::string& path, const std::string& target) {
    return add(path, AE_IFLNK, 0777, "", target.c_str(), nullptr);
  }
  TarBuilder& hardlink(const std::string& path, const std::string& target) {
    return add(path, AE_IFREG, 0644, "", nullptr, target.c_str());
  }
  TarBuilder& special(const std::string& path, unsigned int type) {
    return add(path, type, 0644, "", nullptr, nullptr);
  }
  std::string finish() {
    archive_write_close(writer_);
    return bytes_;
  }

 private:
  static la_ssize_t on_write(archive*, void* self, const void* data, size_t size) {
    static_cast<TarBuilder*>(self)->bytes_.append(static_cast<const char*>(data), size);
    return static_cast<la_ssize_t>(size);
  }
  TarBuilder& add(const std::string& path, unsigned int type, mode_t mode,
                  const std::string& content, const char* symlink, const char* hardlink) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, path.c_str());
    archive_entry_set_filetype(entry, type);
    archive_entry_set_perm(entry, mode);
    archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
    if (symlink) {
      archive_entry_set_symlink(entry, symlink);
    }
    if (hardlink) {
      archive_entry_set_hardlink(entry, hardlink);
      archive_entry_set_size(entry, 0);
    }
    if (type == AE_IFCHR || type == AE_IFBLK) {
      archive_entry_set_rdev(entry, makedev(1, 3));
    }
    archive_write_header(writer_, entry);
    if (!content.empty()) {
      archive_write_data(writer_, content.data(), content.size());
    }
    archive_entry_free(entry);
    return *this;
  }

  archive* writer_;
  std::string bytes_;
};

// Points HOME at a folder of the test's own for as long as it lives.
class ScopedHome {
 public:
  explicit ScopedHome(const fs::path& home) {
    if (const char* previous = std::getenv("HOME")) {
      previous_ = previous;
    }
    setenv("HOME", home.c_str(), 1);
  }
  ~ScopedHome() {
    if (previous_) {
      setenv("HOME", previous_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

 private:
  std::optional<std::string> previous_;
};

inline std::span<const std::uint8_t> as_bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Every file of a folder with its kind, mode and content (or link target): two snapshots
// compare equal exactly when the folder is unchanged byte for byte.
inline std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    struct stat info {};
    lstat(it->path().c_str(), &info);
    std::string description = std::to_string(info.st_mode) + ":";
    if (S_ISLNK(info.st_mode)) {
      description += fs::read_symlink(it->path()).string();
    } else if (S_ISREG(info.st_mode)) {
      description += read_file(it->path());
    }
    files[fs::relative(it->path(), root).string()] = description;
  }
  return files;
}

}  // namespace pexil::updater::testing
