#pragma once
// The bounds on what LAN peers can make a node hold. Nearby mode listens on a network that
// anyone may join, so every count below is one that outside input could otherwise grow
// without end: descriptors, threads, line buffers, table entries and the time a command
// spends writing.

#include <chrono>
#include <cstddef>

namespace pexil::mesh {

// Connections of the node at a time, incoming and outgoing together; each holds one
// descriptor, one thread and a line buffer of at most kMaxLineBytes (line_reader.hpp).
inline constexpr std::size_t kMaxLinks = 512;
// Incoming connections that have not greeted yet; one more is closed at once unanswered.
inline constexpr std::size_t kMaxUngreetedLinks = 64;
// Connections with one remote address, incoming and outgoing together: a host may run a
// few nodes (a test bench runs 32 on one machine), and sixteen hosts are still needed to
// take every place. One more from that address is closed at once; a dial to it is not
// started (the redial cycle tries again later).
inline constexpr std::size_t kMaxLinksPerAddress = 32;
// Incoming connections from one remote address that have not greeted yet: no one host can
// hold the places that a reconnecting peer needs.
inline constexpr std::size_t kMaxUngreetedPerAddress = 8;
// A connection that sends no greeting within this time of its start is closed.
inline constexpr std::chrono::seconds kGreetingDeadline{10};
// Outgoing dials from their start until their connection has greeted or ended; a dial
// beyond this is not started (the redial cycle tries again later).
inline constexpr std::size_t kMaxDialsInFlight = 32;
// Entries of the peer table. A greeting or a discovery record for a new id beyond this takes
// the place of the entry without a link seen longest ago, so that ids nobody can reach
// cannot keep a real peer out; when every entry has a link it is refused (a greeting then
// ends its connection).
inline constexpr std::size_t kMaxPeers = 1024;
// Entries of the peer table made by one host: by greetings on connections from its address,
// or by discovery records it sent. A new id beyond this takes the place of that host's own
// entry without a link seen longest ago, else it is refused; so one host's made-up ids
// churn only its own share.
inline constexpr std::size_t kMaxPeersPerHost = 64;
// The ids one connection may greet as (a node behind a relay may speak for a few); a
// greeting as one more ends the connection, so that one connection cannot fill the table.
inline constexpr std::size_t kMaxIdsPerConnection = 8;
// The longest node id the node takes: an id is the key of the peer table and is in every
// peer list, and cannot be cut without naming another node, so a greeting under a longer
// one ends its connection and a discovery record with one is left out. A node's own ids are
// twelve hexadecimal digits.
inline constexpr std::size_t kMaxIdBytes = 64;
// What the node keeps of one peer's nickname and channel list, from a greeting, a "chans"
// frame or a discovery record: a nickname cut at a character boundary, channels whose names
// fit (a longer name is left out, never cut), the first of them in the peer's order while
// their names together fit kMaxChanListBytes. With every place of the table linked, a peer
// list then stays around a megabyte and a half.
inline constexpr std::size_t kMaxNickBytes = 256;
inline constexpr std::size_t kMaxChans = 64;
inline constexpr std::size_t kMaxChanBytes = 64;
inline constexpr std::size_t kMaxChanListBytes = 1024;
// The whole write of one frame to a link ends by this long after it started; a write that
// fails or runs out of time shuts the connection down.
inline constexpr std::chrono::seconds kLinkWriteDeadline{5};
// The accept loop's pause when the system is out of descriptors or memory, instead of
// retrying at once: the waiting connection stays queued, so a retry would fail again.
inline constexpr std::chrono::milliseconds kAcceptBackoff{100};

}  // namespace pexil::mesh
