/*
 * Runs callback bodies so that nothing they throw escapes. Exceptions other than panics are
 * reported and wrapped as a PanicUnwind. Only the first failure is kept, and the loop is asked to
 * stop after each failure. rethrow_if_failed later raises the kept failure and clears it.
 */
#include "shell/gtk/callback_guard.hpp"

#include "base/panic.hpp"
#include "base/source_location.hpp"

namespace pexil::shell::gtk {
namespace {

// An exception that is no panic is reported as one, with its text, as threads do.
PanicUnwind as_panic(const std::exception& error, SourceLocation where) {
  PanicInfo info{where.file_name(), where.line(), where.column(), std::string(error.what())};
  report_panic(info);
  return PanicUnwind{std::move(info)};
}

}  // namespace

bool CallbackGuard::run(const std::function<void()>& body) noexcept {
  try {
    body();
    return true;
  } catch (const PanicUnwind&) {
    if (!failure_) {
      failure_ = std::current_exception();
    }
  } catch (const std::exception& error) {
    // The location recorded is this line in run, not the place where the exception was thrown.
    PanicUnwind unwind = as_panic(error, SourceLocation::current());
    if (!failure_) {
      failure_ = std::make_exception_ptr(std::move(unwind));
    }
  } catch (...) {
    // An unknown exception has no text, so the message is left empty and the column is 0.
    PanicInfo info{__FILE__, static_cast<std::uint32_t>(__LINE__), 0, std::nullopt};
    report_panic(info);
    if (!failure_) {
      failure_ = std::make_exception_ptr(PanicUnwind{std::move(info)});
    }
  }
  // The loop is asked to stop after every failure, including later failures that are not kept.
  if (stop_loop_) {
    stop_loop_();
  }
  return false;
}

void CallbackGuard::rethrow_if_failed() {
  if (failure_) {
    std::exception_ptr failure = failure_;
    // Cleared before rethrowing, so a second call does not raise the same failure again.
    failure_ = nullptr;
    std::rethrow_exception(failure);
  }
}

}  // namespace pexil::shell::gtk
