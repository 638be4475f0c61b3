/*
 * Starts the page-driver program as a child with a private home and XDG folders, and talks to it
 * in line-delimited JSON. Requests go to the child's standard input, and answers come back on a
 * pipe that the child holds as descriptor 3. Each request gets a rising id, and request() reads
 * answers until one carries that id, keeping unread bytes in pending_ for the next call. The
 * child's stdout and stderr go to files under home, which output() reads back.
 */
#include "driven_pexil.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "temp_folder.hpp"

namespace pexil::testing {

namespace fs = std::filesystem;

DrivenPexil::DrivenPexil(const fs::path& program, const fs::path& home) : home_(home) {
  ChildOptions options;
  options.environment["HOME"] = home.string();
  options.environment["XDG_RUNTIME_DIR"] = home.string();
  for (auto [variable, folder] : {std::pair{"XDG_CONFIG_HOME", "config"},
                                  {"XDG_STATE_HOME", "state"},
                                  {"XDG_DATA_HOME", "data"},
                                  {"XDG_CACHE_HOME", "cache"}}) {
    fs::create_directories(home / folder);
    options.environment[variable] = (home / folder).string();
  }
  // XDG_RUNTIME_DIR is home too, and the XDG base directory rules expect that folder to be open to
  // its owner alone.
  fs::permissions(home, fs::perms::owner_all, fs::perm_options::replace);

  int answers[2];
  // On failure child_ stays null, so started() is false and every request answers with an err.
  if (::pipe2(answers, O_CLOEXEC) != 0) {
    return;
  }
  options.input = ChildOptions::Stream::kPipe;
  options.output = ChildOptions::Stream::kFile;
  options.output_file = home / "stdout";
  options.error = ChildOptions::Stream::kFile;
  options.error_file = home / "stderr";
  options.descriptors[3] = answers[1];
  // A process group of its own, so that WebKit's helper processes end with it.
  options.own_group = true;
  // The parent's copy of the write end is closed next, so a read returns 0 once no child-side
  // holder remains; request() reports that as the driver ended.
  child_ = std::make_unique<ChildProcess>(std::vector<std::string>{program.string()}, options);
  ::close(answers[1]);
  answers_ = answers[0];
}

DrivenPexil::~DrivenPexil() {
  if (answers_ >= 0) {
    ::close(answers_);
  }
}

nlohmann::json DrivenPexil::script(const std::string& body, std::chrono::milliseconds limit) {
  return request({{"script", body}}, limit);
}

nlohmann::json DrivenPexil::snapshot(const fs::path& png, std::chrono::milliseconds limit) {
  return request({{"snapshot", png.string()}}, limit);
}

std::string DrivenPexil::output() const {
  return "--- stderr ---\n" + read_file(home_ / "stderr") + "--- stdout ---\n" +
         read_file(home_ / "stdout");
}

// With next_id_ at 1, {"script":"return 1;"} is sent as the line {"id":1,"script":"return 1;"}
// followed by a newline.
nlohmann::json DrivenPexil::request(nlohmann::json body, std::chrono::milliseconds limit) {
  int id = next_id_++;
  body["id"] = id;
  std::string line = body.dump() + "\n";
  if (!started() ||
      ::write(child_->input(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    return {{"err", "the driver did not take the request"}};
  }
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // Answers with another id are dropped, such as a late answer to a request that timed out.
    for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
      // Parsing without exceptions turns a malformed line into a non-object, which is skipped. A
      // reply with no id reads as 0 and never matches, because ids start at 1.
      auto reply = nlohmann::json::parse(pending_.substr(0, end), nullptr, false);
      pending_.erase(0, end + 1);
      if (reply.is_object() && reply.value("id", 0) == id) {
        reply.erase("id");
        return reply;
      }
    }
    // Less than 1 ms left truncates to 0 and ends the wait. When poll times out or is interrupted,
    // the loop returns here and checks the deadline again.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return {{"err", "no answer in time"}};
    }
    pollfd entry{answers_, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left.count())) != 1) {
      continue;
    }
    char buffer[4096];
    ssize_t n = ::read(answers_, buffer, sizeof buffer);
    if (n <= 0) {
      return {{"err", "the driver ended"}};
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

// The nick and channel are embedded as JSON strings, so quotes in them stay inside valid JS
// literals. The script polls every 50 ms with no limit of its own, so only `limit` bounds it.
nlohmann::json start_nearby_and_join(DrivenPexil& pexil, const std::string& nick,
                                     const std::string& channel, std::chrono::milliseconds limit) {
  return pexil.script("const nick = " + nlohmann::json(nick).dump() +
                          ", channel = " + nlohmann::json(channel).dump() + R"JS(;
      const waitFor = async (f) => { for (;;) { const v = f(); if (v) return v;
                                                await new Promise((r) => setTimeout(r, 50)); } };
      const fill = (selector, text) => {
        const field = document.querySelector(selector);
        field.value = text;
        field.dispatchEvent(new InputEvent('input', { bubbles: true }));
      };
      await waitFor(() => document.querySelector('#nick-input'));
      fill('#nick-input', nick);
      document.querySelector('[data-action="start"]').click();
      await waitFor(() => document.querySelector('.state[data-state="on"]'));
      fill('[data-keep="join"]', channel);
      document.querySelector('[data-action="join"]').click();
      await waitFor(() => document.querySelector('[data-keep="composer"]'));
      return true;)JS",
                      limit);
}

}  // namespace pexil::testing
