#pragma once
// What a peer's greeting, "chans" frame or discovery record makes the node keep of its
// nickname and channel list: bounded per peer, so that the table and every peer list the
// pages get stay small whatever a peer sends. A well-behaved peer's texts fit whole.

#include <string>
#include <string_view>
#include <vector>

namespace pexil::mesh {

// The nickname, cut to kMaxNickBytes at a character boundary.
std::string bounded_nick(std::string_view nick);
// The first channels whose names fit in kMaxChanBytes, in the peer's order, at most
// kMaxChans of them and kMaxChanListBytes of names together. A longer name is left out
// rather than cut: cut, it would name another channel.
std::vector<std::string> bounded_chans(std::vector<std::string> chans);

}  // namespace pexil::mesh
