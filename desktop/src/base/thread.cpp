/*
 * Starts native threads that run their body through run_guarded, after naming them. A heap Start
 * record carries the name, the body and, for joinable threads, a pointer to the JoinableThread's
 * State. create hands the record to the new thread, which takes ownership and frees it. The thread
 * records a panic in State, and join reads it after pthread_join, so State must live until the
 * thread ends; the destructor and move assignment both join before dropping it.
 */
#include "base/thread.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "base/panic.hpp"

namespace pexil {

struct JoinableThread::State {
  pthread_t handle{};
  bool joinable = false;
  std::atomic<bool> panicked{false};
};

namespace {

struct Start {
  std::string name;
  std::function<void()> body;
  JoinableThread::State* state = nullptr;  // null for detached threads
};

void* thread_main(void* raw) {
  // Takes ownership back from create, so the record is freed when the body returns.
  std::unique_ptr<Start> start(static_cast<Start*>(raw));
  if (!start->name.empty()) {
    // Linux keeps at most 15 bytes plus the terminator, and the call fails for a longer name, so
    // the name is cut to 15 bytes first.
    pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  }
  bool ok = run_guarded(start->body);
  // A detached thread has no State, so its panic is recorded nowhere.
  if (!ok && start->state != nullptr) {
    start->state->panicked.store(true);
  }
  return nullptr;
}

Result<pthread_t> create(const ThreadOptions& options, std::unique_ptr<Start> start,
                         bool detached) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (options.stack_size != 0) {
    int rc = pthread_attr_setstacksize(&attr, options.stack_size);
    if (rc != 0) {
      pthread_attr_destroy(&attr);
      return fail(os_error_text(rc));
    }
  }
  if (detached) {
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  }
  pthread_t handle;
  int rc = pthread_create(&handle, &attr, thread_main, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    return fail(os_error_text(rc));
  }
  // The record is released only after pthread_create succeeded; on failure the unique_ptr still
  // owns it and frees it.
  start.release();  // now owned by the thread
  return handle;
}

}  // namespace

JoinableThread::JoinableThread() = default;
JoinableThread::JoinableThread(JoinableThread&&) noexcept = default;
JoinableThread& JoinableThread::operator=(JoinableThread&& other) noexcept {
  if (this != &other) {
    // The current thread is joined first, because its State is about to be destroyed while the
    // thread could still write to it.
    join();
    state_ = std::move(other.state_);
  }
  return *this;
}
JoinableThread::~JoinableThread() {
  join();
}

bool JoinableThread::join() {
  if (!state_ || !state_->joinable) {
    // There is no thread to wait for. An empty or moved-from object reports success, and an
    // already joined one repeats its earlier result.
    return !(state_ && state_->panicked.load());
  }
  pthread_join(state_->handle, nullptr);
  state_->joinable = false;
  return !state_->panicked.load();
}

Result<void> spawn_detached(const ThreadOptions& options, std::function<void()> body) {
  auto created = create(options, std::make_unique<Start>(Start{options.name, std::move(body)}),
                        /*detached=*/true);
  if (!created) {
    return std::move(created).take_error();
  }
  return {};
}

Result<JoinableThread> spawn_joinable(const ThreadOptions& options, std::function<void()> body) {
  JoinableThread thread;
  thread.state_ = std::make_unique<JoinableThread::State>();
  auto start = std::make_unique<Start>(Start{options.name, std::move(body), thread.state_.get()});
  auto created = create(options, std::move(start), /*detached=*/false);
  if (!created) {
    return std::move(created).take_error();
  }
  thread.state_->handle = *created;
  thread.state_->joinable = true;
  return thread;
}

bool on_main_thread() {
  return static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
}

}  // namespace pexil
