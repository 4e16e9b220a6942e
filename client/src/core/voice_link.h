#pragma once
// What the voice engine needs of the session: a way to send its own datagrams on the connection
// (dropped while the connection's datagram buffer is nearly full) and a way to tell the UI.
#include "common/src/wire/frame.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarvi_client::voice {

class VoiceLink {
public:
  virtual ~VoiceLink() = default;
  // Sends unless the connection's outgoing datagrams are nearly full; never blocks, never fails.
  virtual void send_unless_full(tarvi_common::wire::SharedBytes datagram) = 0;
};

class VoiceEvents {
public:
  virtual ~VoiceEvents() = default;
  virtual void talking(std::uint16_t peer, bool talking) = 0;
  // An empty text clears the problem.
  virtual void sound_problem(std::string text) = 0;
};

} // namespace tarvi_client::voice
