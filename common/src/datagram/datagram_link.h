#pragma once
// The sending side of the session's connection as the share and watch threads see it. The
// session implements it over its QUIC connection; holders share one allocation
// (std::shared_ptr) and may call it from any thread.
#include <chrono>
#include <cstdint>
#include <span>

namespace tarvi_common::datagram {

class DatagramLink {
public:
  virtual ~DatagramLink() = default;
  // Sends one datagram; every failure is ignored and the datagram is lost.
  virtual void send(std::span<const uint8_t> datagram) = 0;
  // The connection's current round-trip estimate.
  virtual std::chrono::microseconds rtt() const = 0;
};

} // namespace tarvi_common::datagram
