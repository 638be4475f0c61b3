// The bounds on what the main page holds and draws of what nearby peers send. Anyone on the
// LAN can send a channel messages as fast as the node passes them on, with nicknames and
// bodies as long as a mesh line allows (a mebibyte), so every amount below is one that a
// single peer could otherwise grow until the page stops answering.

// A channel keeps its newest messages up to this many: far more than anyone scrolls back
// through, and few enough that the rows drawn for them lay out in a moment.
export const CHANNEL_MAX_MESSAGES = 10_000;

// ... and up to this many bytes of their texts (UTF-8, as they came over the mesh: body,
// nickname, id, time and the rest), so that long messages leave sooner than short ones.
export const CHANNEL_MAX_BYTES = 32 * 1024 * 1024;

// A nickname is kept and drawn up to this many characters, the rest as "…": enough for any
// name a person types, short enough for the peer list and a row's first line. A message's
// time text and a peer's channel names, shown beside it, are cut the same way.
export const NICK_MAX_CHARS = 64;

// A message body is kept and drawn up to this many characters, the rest as "…": several
// screens of chat, not a document.
export const BODY_MAX_CHARS = 4_000;

// The peer list shows this many of a peer's channels; a node announces at most as many.
export const PEER_MAX_CHANNELS = 64;

// Alerts for arriving messages are shown at most one per this many milliseconds; while one
// waits, a newer alert for the same channel takes its place. A flood of messages then
// raises about one alert a second instead of one per message.
export const ALERT_GAP_MS = 1_000;

// Alerts waiting at most, each for another channel; one more puts out the oldest waiting.
export const ALERT_MAX_WAITING = 8;
