#pragma once
// Hands every received datagram to the one place that uses it, and ends the talking of
// members who fell silent without an end-of-burst datagram. Runs on the "network" thread.
#include "client/src/voice/voice.h"
#include "common/src/datagram/resend_request.h"
#include "common/src/datagram/viewer_report.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace tarvi_client::net {

inline constexpr std::chrono::milliseconds TALKER_TIMEOUT{300};

// Where datagrams other than voice go while a watch or a share runs.
struct WatchTarget {
  std::uint16_t sharer = 0;
  // Video shards and timing datagrams: kind, payload after the prefix, arrival time.
  std::function<void(std::uint8_t, std::span<const std::uint8_t>,
                     std::chrono::steady_clock::time_point)>
      forward;
  std::shared_ptr<voice::StreamSpeaker> sound; // the watched share's sound, if it has one
};

struct ShareTarget {
  std::function<void(std::uint16_t viewer, const tarvi_common::datagram::ViewerReport&)> report;
  std::function<void(const tarvi_common::datagram::ResendRequest&)> resend;
};

struct DatagramTargets {
  voice::Voice& voice;
  std::optional<WatchTarget> watch;
  std::optional<ShareTarget> share;
};

// Never fails: whatever does not fit the moment is dropped without a trace.
void dispatch_datagram(DatagramTargets& targets, std::span<const std::uint8_t> datagram,
                       std::chrono::steady_clock::time_point now);

// When the next talker times out; none while nobody is talking.
std::optional<std::chrono::steady_clock::time_point> talker_deadline(const voice::Voice& voice);
// Ends the talking of every member silent for TALKER_TIMEOUT at `now`.
void expire_talkers(voice::Voice& voice, std::chrono::steady_clock::time_point now);

} // namespace tarvi_client::net
