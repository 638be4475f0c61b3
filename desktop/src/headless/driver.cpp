#include "headless/driver.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "base/thread.hpp"
#include "commands/dispatcher.hpp"
#include "headless/headless_backend.hpp"
#include "headless/protocol.hpp"
#include "shell/invocation.hpp"

namespace pexil::headless {
namespace {

using Json = nlohmann::json;

// How many read lines may wait for the main loop before the reader stops reading, so a
// fast writer cannot queue the whole input in memory while a command holds the loop.
constexpr std::size_t kPendingLines = 64;

class PendingWindow {
 public:
  // Waits for a free slot; false once stopped.
  bool acquire() {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [this] { return stopped_ || pending_ < kPendingLines; });
    if (stopped_) {
      return false;
    }
    ++pending_;
    return true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      --pending_;
    }
    freed_.notify_one();
  }
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    freed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t pending_ = 0;
  bool stopped_ = false;
};

class Pipe {
 public:
  Pipe() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) {
      fds_[0] = fds_[1] = -1;
    }
  }
  ~Pipe() {
    for (int fd : fds_) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool open() const { return fds_[0] >= 0; }
  int read_end() const { return fds_[0]; }
  void signal() const {
    if (fds_[1] >= 0) {
      char byte = 0;
      [[maybe_unused]] ssize_t n = ::write(fds_[1], &byte, 1);
    }
  }

 private:
  int fds_[2];
};

// State of the loop thread; touched only by tasks on the main loop.
struct Session {
  std::shared_ptr<MainLoop> loop;
  std::shared_ptr<ProtocolOutput> output;
  std::size_t outstanding = 0;
  bool input_closed = false;

  void finish_when_idle() {
    if (input_closed && outstanding == 0) {
      loop->quit(LoopEnd::kInputClosed);
    }
  }
};

// One call still to be answered. It stops counting when it is answered, or when its answer
// channel is dropped unanswered (its task panicked, or a successful installation restarts),
// so the end of input never waits for an answer that cannot come.
class PendingCall {
 public:
  PendingCall(std::shared_ptr<Session> session, Json id)
      : session_(std::move(session)), id_(std::move(id)) {}
  ~PendingCall() {
    if (!answered_.exchange(true)) {
      settle();
    }
  }
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;

  void answer(const Result<shell::Reply>& result) {
    if (answered_.exchange(true)) {
      return;
    }
    session_->output->write_line(answer_line(id_, result));
    settle();
  }

 private:
  void settle() {
    // Posting fails only once the loop has ended, when nobody counts any more.
    (void)session_->loop->post([session = session_] {
      --session->outstanding;
      session->finish_when_idle();
    });
  }

  std::shared_ptr<Session> session_;
  Json id_;
  std::atomic<bool> answered_{false};
};

shell::Responder responder_for(const std::shared_ptr<Session>& session, Json id) {
  auto call = std::make_shared<PendingCall>(session, std::move(id));
  return [call](Result<shell::Reply> result) { call->answer(result); };
}

}  // namespace

LoopEnd run_driver(DriverOptions options) {
  auto session = std::make_shared<Session>();
  session->loop = std::make_shared<MainLoop>();
  session->output = std::make_shared<ProtocolOutput>(options.output_fd);

  auto backend =
      std::make_shared<HeadlessBackend>(session->output, session->loop, options.exit_process);
  const shell::ShellHandle handle(backend, options.description, options.runtime);
  const shell::AppDispatcher dispatcher =
      commands::Dispatcher(std::move(options.operations)).as_app_dispatcher();
  shell::CommonFacilities facilities(std::move(options.facility_services));

  // Runs on the loop; the line was parsed on the reader thread, so a large or malformed
  // line never holds the loop up.
  const auto handle_line = [&, session](ParsedLine& parsed) {
    if (auto* bad = std::get_if<BadRequest>(&parsed)) {
      session->output->write_line(answer_line(bad->id, fail(std::move(bad->text))));
      return;
    }
    auto* request = std::get_if<Request>(&parsed);
    if (request == nullptr) {
      return;
    }
    ++session->outstanding;
    shell::route_invocation(
        shell::Invocation{
            .command = std::move(request->cmd),
            .args = std::move(request->args),
            .window_label = "main",
            .origin = description::Origin::kLocal,
            .handle = handle,
            .respond = responder_for(session, std::move(request->id)),
        },
        dispatcher, facilities);
  };

  Pipe stop;
  if (!stop.open()) {
    session->output->write_line(
        answer_line(nullptr, fail("the input could not be set up: " + os_error_text(errno))));
    return LoopEnd::kInputClosed;
  }
  auto pending = std::make_shared<PendingWindow>();
  const auto post_line = [&](std::function<void()> task) {
    if (!pending->acquire()) {
      return false;
    }
    auto posted = session->loop->post([task = std::move(task), pending] {
      pending->release();
      task();
    });
    return static_cast<bool>(posted);
  };

  auto reader = spawn_joinable({.name = "headless-input"}, [&, session, input_fd = options.input_fd,
                                                            max_line = options.max_line] {
    LineInput input(input_fd, stop.read_end(), max_line);
    for (;;) {
      InputItem item = input.next();
      if (auto* line = std::get_if<Line>(&item)) {
        if (!post_line([&handle_line, parsed = parse_request(line->text)]() mutable {
              handle_line(parsed);
            })) {
          return;
        }
      } else if (std::holds_alternative<LineTooLong>(item)) {
        std::string text = fmt::format("request line longer than {} bytes", max_line);
        if (!post_line([session, text] {
              session->output->write_line(answer_line(nullptr, fail(text)));
            })) {
          return;
        }
      } else {
        (void)post_line([session] {
          session->input_closed = true;
          session->finish_when_idle();
        });
        return;
      }
    }
  });
  if (!reader) {
    session->output->write_line(
        answer_line(nullptr, fail("the input thread could not start: " + reader.error())));
    return LoopEnd::kInputClosed;
  }

  // However the loop ends (a panic in a command included), the reader is woken, whether it
  // waits for input or for a free slot, before `reader` joins it: it uses this frame.
  struct WakeReader {
    const Pipe& stop;
    PendingWindow& pending;
    ~WakeReader() {
      stop.signal();
      pending.stop();
    }
  } wake_reader{stop, *pending};
  return session->loop->run();
}

}  // namespace pexil::headless
