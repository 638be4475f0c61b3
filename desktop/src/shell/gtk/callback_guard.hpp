#pragma once
// Runs the application's code from GLib callbacks. A panic, or any exception, must not unwind
// through GLib's C frames, so it is caught here, the loop is asked to stop, and
// Application::run raises it again on the main thread once the loop has ended: a panic on
// the main thread ends the application as one that leaves `run` does.

#include <exception>
#include <functional>

namespace pexil::shell::gtk {

class CallbackGuard {
 public:
  explicit CallbackGuard(std::function<void()> stop_loop) : stop_loop_(std::move(stop_loop)) {}

  // Runs `body`; true when it returned normally.
  bool run(const std::function<void()>& body) noexcept;

  bool failed() const { return static_cast<bool>(failure_); }
  // Raises the first caught failure again, as a PanicUnwind.
  void rethrow_if_failed();

 private:
  std::function<void()> stop_loop_;
  std::exception_ptr failure_;
};

}  // namespace pexil::shell::gtk
