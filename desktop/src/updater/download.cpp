/*
 * Downloads the update archive into a ByteBuffer through one streaming HTTP request. The on_chunk
 * lambda receives each chunk together with the response head: it records a non-2xx status, reads
 * Content-Length once on the first chunk to reserve room and enforce the bounds, appends the
 * chunk, and reports progress. After perform returns, the captured failure state is checked in a
 * fixed order to choose the error. ProgressCounter turns these progress calls into JSON arrays
 * passed to emit_.
 */
#include "updater/download.hpp"

#include <cctype>
#include <charconv>

#include "base/log.hpp"
#include "net/http_client.hpp"

namespace pexil::updater {
namespace {

bool uses_https(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() < kScheme.size()) {
    return false;
  }
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) {
      return false;
    }
  }
  return true;
}

bool successful(long status) {
  return status >= 200 && status <= 299;
}

Error too_long(std::uint64_t most) {
  return fail("Maximum file size exceeded: the update archive is longer than " +
              std::to_string(most) + " bytes");
}

}  // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  if (value.starts_with('+')) {
    value.remove_prefix(1);
  }
  // Only digits, after one optional '+', are accepted: "", " 12", "-1" and "1e3" give nothing.
  if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::uint64_t total = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), total);
  // from_chars reports overflow, so a value above the uint64 range is treated as no announced
  // length, and the buffer then grows as chunks arrive.
  if (error != std::errc() || end != value.data() + value.size()) {
    return std::nullopt;
  }
  return total;
}

Result<ByteBuffer> download_archive(const UpdateClient& client, const UpdateRecord& record,
                                    const DownloadCallbacks& callbacks) {
  // A URL without https only logs a warning; the download still goes ahead.
  if (!uses_https(record.download_url)) {
    log::warn(kClientLogTarget, "the update download URL {} does not use the `https` protocol",
              record.download_url);
  }
  ByteBuffer buffer;
  std::optional<Error> buffer_failure;
  std::optional<long> failed_status;
  bool head_seen = false;
  std::optional<std::uint64_t> total;

  net::HttpRequest request;
  request.url = record.download_url;
  request.headers = {{"Accept", "application/octet-stream"}};
  request.user_agent = std::string(kUserAgent);
  request.timeout = client.timeout;
  request.ca_pem = client.root_certificates;
  request.most_body_bytes = client.most_archive_bytes;
  request.on_chunk = [&](const net::HttpResponse& head, std::span<const char> chunk) {
    // A non-2xx status makes the lambda record it and return false without appending anything.
    if (!successful(head.status)) {
      failed_status = head.status;
      return false;
    }
    // The head is examined only on the first chunk; total then stays fixed for the rest of the
    // body.
    if (!head_seen) {
      head_seen = true;
      if (auto length = head.header("content-length")) {
        total = parse_content_length(*length);
      }
      // The announced size is mapped up front, so the buffer need not grow; an announcement
      // over the bound is refused before anything is held.
      if (total && *total > client.most_archive_bytes) {
        buffer_failure = too_long(client.most_archive_bytes);
        return false;
      }
      if (total) {
        if (auto reserved = buffer.reserve(*total); !reserved) {
          buffer_failure = std::move(reserved).take_error();
          return false;
        }
      }
    }
    // A body longer than announced is not what the server said it would send.
    if (total && chunk.size() > *total - buffer.size()) {
      buffer_failure = too_long(*total);
      return false;
    }
    if (auto appended = buffer.append(chunk); !appended) {
      buffer_failure = std::move(appended).take_error();
      return false;
    }
    if (callbacks.on_chunk) {
      callbacks.on_chunk(chunk.size(), total);
    }
    return true;
  };
  auto response = net::perform(request);
  // A status failure is reported before anything else; the response check also covers a non-2xx
  // answer without a body, where on_chunk never ran.
  if (failed_status || (response && !successful(response->status))) {
    long status = failed_status ? *failed_status : response->status;
    return fail("`Download request failed with status: " + std::to_string(status) + " " +
                std::string(net::reason_phrase(status)) + "`");
  }
  // A refusal recorded by the lambda is reported instead of whatever error perform returned.
  if (buffer_failure) {
    return std::move(*buffer_failure);
  }
  if (!response) {
    return std::move(response).take_error();
  }
  // on_end runs only after a successful download.
  if (callbacks.on_end) {
    callbacks.on_end();
  }
  return buffer;
}

DownloadCallbacks ProgressCounter::callbacks() {
  DownloadCallbacks callbacks;
  // The lambdas capture this, so the counter must outlive the callbacks; chunks of 400 and 600
  // with total 1000 emit [400,1000] and then [1000,1000], or null as the second element when no
  // length was announced.
  callbacks.on_chunk = [this](std::size_t length, std::optional<std::uint64_t> total) {
    count_ += length;
    emit_(nlohmann::json::array({count_, total ? nlohmann::json(*total) : nlohmann::json()}));
  };
  // The end always emits [1,1], a complete ratio whatever the byte counts were.
  callbacks.on_end = [this] { emit_(nlohmann::json::array({1, 1})); };
  return callbacks;
}

}  // namespace pexil::updater
