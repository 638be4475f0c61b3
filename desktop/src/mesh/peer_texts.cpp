#include "mesh/peer_texts.hpp"

#include <algorithm>

#include "mesh/limits.hpp"

namespace pexil::mesh {
namespace {

bool continues_a_character(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace

std::string bounded_nick(std::string_view nick) {
  if (nick.size() <= kMaxNickBytes) {
    return std::string(nick);
  }
  // Back from the bound to the first byte of a character, so that no character is split.
  std::size_t end = kMaxNickBytes;
  while (end > 0 && continues_a_character(nick[end])) {
    --end;
  }
  return std::string(nick.substr(0, end));
}

std::vector<std::string> bounded_chans(std::vector<std::string> chans) {
  std::erase_if(chans, [](const std::string& chan) { return chan.size() > kMaxChanBytes; });
  std::size_t kept = 0;
  std::size_t bytes = 0;
  while (kept < chans.size() && kept < kMaxChans &&
         bytes + chans[kept].size() <= kMaxChanListBytes) {
    bytes += chans[kept].size();
    ++kept;
  }
  chans.resize(kept);
  return chans;
}

}  // namespace pexil::mesh
