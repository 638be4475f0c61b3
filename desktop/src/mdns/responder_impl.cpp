/*
 * Implements `Responder` by handing each operation, as a command closure, to the responder thread.
 * `post` queues the command under `mutex_` and writes to an eventfd to wake the loop, which drains
 * the queue through `take_commands` and runs each command on the `ResponderEngine`. Public calls
 * check their input and consult the shut-down flag and the set of browsed types under the same
 * mutex, so they can fail at once without waiting for the thread. Operations whose outcome comes
 * later return a future fed by a promise the command carries.
 */
#include "mdns/responder_impl.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "mdns/responder_loop.hpp"

namespace pexil::mdns {
namespace {

constexpr const char* kShutDownText = "the multicast DNS responder has shut down";

// A future that is already complete, for failures decided on the calling thread.
Completion ready(Result<void> outcome) {
  std::promise<Result<void>> promise;
  promise.set_value(std::move(outcome));
  return promise.get_future();
}

// The parse error is prefixed with the type text as given.
Result<DnsName> browse_type(std::string_view service_type) {
  auto type = name_from_text(service_type);
  if (!type) {
    return fail("service type \"" + std::string(service_type) + "\": " + type.error());
  }
  return type;
}

}  // namespace

Result<std::shared_ptr<ResponderImpl>> ResponderImpl::start(std::shared_ptr<Clock> clock) {
  std::shared_ptr<ResponderImpl> responder(new ResponderImpl());
  // The eventfd is non-blocking and close-on-exec; the loop receives its descriptor so that `post`
  // can wake it.
  responder->wake_ = Fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!responder->wake_.valid()) {
    return fail(os_error_text(errno));
  }
  auto loop = ResponderLoop::open(responder->wake_.get(), std::move(clock));
  if (!loop) {
    return std::move(loop).take_error();
  }
  std::shared_ptr<ResponderLoop> owned = std::move(loop).value();
  // The thread captures a raw pointer rather than the handle, so only the callers' handles decide
  // when the destructor runs.
  ResponderImpl* self = responder.get();
  // The thread is joined in the destructor, so `self` outlives it.
  auto thread = spawn_joinable(ThreadOptions{"mdns-responder"}, [owned, self] {
    owned->run([self] { return self->take_commands(); });
  });
  if (!thread) {
    return std::move(thread).take_error();
  }
  responder->thread_.emplace(std::move(thread).value());
  return responder;
}

ResponderImpl::~ResponderImpl() {
  std::promise<Result<void>> unused;
  // If a shutdown was already posted, `post` queues nothing. The join then waits for the thread to
  // end.
  post([&unused](ResponderEngine& engine) { engine.shutdown(unused); }, Closing::kYes);
  if (thread_) {
    thread_->join();
  }
}

bool ResponderImpl::post(Command command, Closing closing) {
  {
    std::lock_guard lock(mutex_);
    if (shut_down_) {
      return false;
    }
    commands_.push_back(std::move(command));
    // Once a closing command is queued, every later `post` is refused, so nothing is queued after
    // a shutdown.
    if (closing == Closing::kYes) {
      shut_down_ = true;
      browsed_.clear();
    }
  }
  // The wake write happens outside the lock; each write adds one to the eventfd counter.
  const std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
  return true;
}

std::deque<ResponderImpl::Command> ResponderImpl::take_commands() {
  std::lock_guard lock(mutex_);
  // Takes the whole queue at once, so the thread runs the commands without holding the lock.
  return std::exchange(commands_, {});
}

Result<void> ResponderImpl::register_service(const ServiceRecord& record) {
  // The record's fields are public: check them again rather than trust the caller.
  auto checked = build_service_record(record.service_type, record.instance_name, record.host_name,
                                      record.port, record.properties);
  if (!checked) {
    return std::move(checked).take_error();
  }
  // The command captures the checked copy, not the caller's record.
  auto command = [record = std::move(checked).value()](ResponderEngine& engine) {
    engine.register_service(record);
  };
  if (!post(std::move(command))) {
    return fail(kShutDownText);
  }
  return {};
}

Completion ResponderImpl::unregister_service(std::string_view full_name) {
  // The future completes once the engine has run the command.
  auto promise = std::make_shared<std::promise<Result<void>>>();
  auto future = promise->get_future();
  auto command = [promise, name = std::string(full_name)](ResponderEngine& engine) {
    engine.unregister_service(name, *promise);
  };
  if (!post(std::move(command))) {
    return ready(fail(kShutDownText));
  }
  return future;
}

Result<std::shared_ptr<BrowseChannel>> ResponderImpl::browse(std::string_view service_type) {
  auto type = browse_type(service_type);
  if (!type) {
    return std::move(type).take_error();
  }
  auto channel = std::make_shared<QueuedBrowseChannel>(name_to_text(*type));
  // "Search started" is pushed before the command is posted, so it is the channel's first event
  // even before the engine runs.
  channel->push(SearchStarted{name_to_text(*type)});
  {
    std::lock_guard lock(mutex_);
    if (shut_down_) {
      return fail(kShutDownText);
    }
    // Recording the type lets `stop_browse` fail at once for types not being browsed.
    browsed_.insert(name_key(*type));
  }
  if (!post([type = *type, channel](ResponderEngine& engine) { engine.browse(type, channel); })) {
    return fail(kShutDownText);
  }
  return std::shared_ptr<BrowseChannel>(channel);
}

Result<void> ResponderImpl::stop_browse(std::string_view service_type) {
  auto type = browse_type(service_type);
  if (!type) {
    return std::move(type).take_error();
  }
  {
    std::lock_guard lock(mutex_);
    if (shut_down_) {
      return fail(kShutDownText);
    }
    if (browsed_.erase(name_key(*type)) == 0) {
      return fail("not browsing \"" + name_to_text(*type) + "\"");
    }
  }
  // Success means the stop is queued; the result of `post` is not checked.
  post([type = *type](ResponderEngine& engine) { engine.stop_browse(type); });
  return {};
}

Completion ResponderImpl::shutdown() {
  auto promise = std::make_shared<std::promise<Result<void>>>();
  auto future = promise->get_future();
  // A second shutdown gets a future that has already failed.
  if (!post([promise](ResponderEngine& engine) { engine.shutdown(*promise); }, Closing::kYes)) {
    return ready(fail(kShutDownText));
  }
  return future;
}

Result<std::shared_ptr<Responder>> create_default(std::shared_ptr<Clock> clock) {
  auto responder = ResponderImpl::start(std::move(clock));
  if (!responder) {
    return std::move(responder).take_error();
  }
  return std::shared_ptr<Responder>(std::move(responder).value());
}

}  // namespace pexil::mdns
