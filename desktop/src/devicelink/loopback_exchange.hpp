#pragma once
// One request and one answer on a connection that the browser made to the listener.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/fd.hpp"

namespace pexil::devicelink {

// A request line longer than this is not a browser's return; reading stops there so a
// local client cannot make the program buffer without bound.
inline constexpr std::size_t kMostRequestLineBytes = 1 << 20;

// The query of the request target on the connection's first line (everything after the
// first "?", possibly empty), or none: a read error or time-out, a line that is not UTF-8
// or is too long, a line without a target, a target without "?". `time_limit` bounds the
// whole read of the line. Only the first line is read.
std::optional<std::string> read_query(int connection, std::chrono::milliseconds time_limit);

// The whole answer: status 200, an HTML page showing the title and the message.
std::string answer_page(std::string_view title, std::string_view message);

// Writes the answer page, ignoring write errors, and closes the connection.
void respond(Fd connection, std::string_view title, std::string_view message);

}  // namespace pexil::devicelink
