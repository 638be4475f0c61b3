/*
 * Runs one device-link attempt: it makes the PKCE secrets, opens a loopback listener, sends the
 * browser to the link page, then polls the listener until a return brings a code, which is
 * redeemed for a session token. await_approval takes these steps in that order. wait_for_code does
 * the polling, with judge_return deciding what each return means and respond answering the
 * browser. The approved attempt keeps listener, code, verifier and redirect together so that
 * redeem can run later, and the callback form of start_device_link moves it into a shared task for
 * the spawner.
 */
#include "devicelink/device_link.hpp"

#include <memory>
#include <stop_token>

#include "base/panic.hpp"
#include "crypto/same_secret.hpp"
#include "devicelink/device_name.hpp"
#include "devicelink/link_address.hpp"
#include "devicelink/loopback_exchange.hpp"
#include "devicelink/loopback_listener.hpp"
#include "devicelink/query_param.hpp"
#include "devicelink/token_exchange.hpp"

namespace pexil::devicelink {
namespace {

// The pause between polls of the non-blocking listener when no connection waits, measured on the
// environment's clock.
constexpr std::chrono::milliseconds kAcceptPause{150};

// Answers the browser's returns until one brings a code (the result) or an error, or the
// deadline passes.
Result<std::string> wait_for_code(LoopbackListener& listener, const std::string& state,
                                  Clock::time_point deadline,
                                  const DeviceLinkEnvironment& environment) {
  while (true) {
    // The deadline is checked once per pass, so a connection being read can carry the attempt past
    // it by up to the read time-out.
    if (environment.clock->now() > deadline) {
      return fail("timed out waiting for approval");
    }
    auto waiting = listener.accept_waiting();
    if (!waiting) {
      return std::move(waiting).take_error();
    }
    if (!waiting->has_value()) {
      // Nothing stops an attempt but its deadline.
      environment.clock->wait_for(kAcceptPause, std::stop_token());
      continue;
    }
    Fd connection = std::move(**waiting);
    const auto query = read_query(connection.get(), environment.read_timeout);
    // Every connection gets an answer page, whatever its verdict, before the loop goes on or
    // stops.
    ReturnVerdict verdict = judge_return(query, state);
    respond(std::move(connection), verdict.title, verdict.message);
    switch (verdict.outcome) {
      case ReturnVerdict::Outcome::kWait:
        // A stray or foreign request does not end the attempt; the loop keeps listening for the
        // real return.
        continue;
      case ReturnVerdict::Outcome::kRefused:
        return fail("link refused: " + verdict.value);
      case ReturnVerdict::Outcome::kCode:
        return std::move(verdict.value);
    }
  }
}

}  // namespace

ReturnVerdict judge_return(const std::optional<std::string>& query,
                           std::string_view expected_state) {
  using Outcome = ReturnVerdict::Outcome;
  if (!query) {
    return {Outcome::kWait, "pexil", "That request made no sense.", {}};
  }
  const auto state = param(*query, "state");
  // The state is checked before error or code, and compared with same_secret, so a return without
  // the right state can neither refuse nor approve the attempt.
  if (!state || !crypto::same_secret(*state, expected_state)) {
    return {Outcome::kWait, "pexil", "That link did not come from this app.", {}};
  }
  // Error comes before code, so a return carrying both counts as a refusal.
  if (auto error = param(*query, "error")) {
    return {Outcome::kRefused, "Not linked", "You can close this tab.", std::move(*error)};
  }
  auto code = param(*query, "code");
  if (!code) {
    return {Outcome::kWait, "pexil", "No code came back.", {}};
  }
  return {Outcome::kCode, "Linked", "You can close this tab and go back to Pexil.",
          std::move(*code)};
}

Result<std::string> ApprovedLink::redeem() const {
  return redeem_code(server, code, verifier, redirect, root_certificates, exchange_time_limit);
}

Result<ApprovedLink> await_approval(const std::string& server, std::optional<std::string> web,
                                    const DeviceLinkEnvironment& environment) {
  const std::string web_address = web ? std::move(*web) : server;

  auto pkce = Pkce::create(environment.entropy);
  if (!pkce) {
    // The attempt cannot go on without secrets. The panic hook reports it as the attempt's
    // panic, and the page learns why instead of waiting for an answer that never comes.
    std::string message = "no system randomness: " + pkce.error();
    const auto where = SourceLocation::current();
    report_panic(PanicInfo{where.file_name(), where.line(), where.column(), message});
    return fail(std::move(message));
  }

  auto listener = LoopbackListener::open();
  if (!listener) {
    return std::move(listener).take_error();
  }
  // The redirect needs the listener's port, so the listener must be open before the link address
  // is built.
  std::string redirect = redirect_address(listener->port());
  const std::string device_name = hostname(environment.hostname_tool);
  const std::string address = link_address(web_address, device_name, redirect, *pkce);

  if (auto opened = environment.open_url(address); !opened) {
    return std::move(opened).take_error();
  }
  // The approval window starts only once the browser has taken the address, so the time spent
  // launching it is not counted.
  const auto deadline = environment.clock->now() + environment.approval_window;
  if (auto nonblocking = listener->set_nonblocking(); !nonblocking) {
    return std::move(nonblocking).take_error();
  }

  auto code = wait_for_code(*listener, pkce->state, deadline, environment);
  if (!code) {
    return std::move(code).take_error();
  }
  // The listener moves into the approved link and stays open until that link is dropped.
  return ApprovedLink{std::move(*listener),
                      server,
                      std::move(*code),
                      std::move(pkce->verifier),
                      std::move(redirect),
                      environment.root_certificates,
                      environment.exchange_time_limit};
}

Result<std::string> start_device_link(const std::string& server, std::optional<std::string> web,
                                      const DeviceLinkEnvironment& environment) {
  auto approved = await_approval(server, std::move(web), environment);
  if (!approved) {
    return std::move(approved).take_error();
  }
  return approved->redeem();
}

void start_device_link(const std::string& server, std::optional<std::string> web,
                       const DeviceLinkEnvironment& environment, const Spawner& spawn,
                       TokenCallback done) {
  auto approved = await_approval(server, std::move(web), environment);
  if (!approved) {
    return done(std::move(approved).take_error());
  }
  // A shared_ptr keeps the move-only approved link inside a copyable task, as std::function needs;
  // done is moved in and called once, by whichever thread runs the task.
  auto exchange = [approved = std::make_shared<ApprovedLink>(std::move(*approved)),
                   done = std::move(done)] { done(approved->redeem()); };
  // When the spawner fails, the exchange runs on this thread, so done is still called.
  if (!spawn(exchange)) {
    exchange();
  }
}

}  // namespace pexil::devicelink
