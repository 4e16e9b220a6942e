#pragma once
// The UDP socket under a QUIC endpoint.
#include "platform/src/error.h"

#include <asio/ip/udp.hpp>

namespace tarvi_common::net {

// A socket file descriptor, closed when dropped.
class UniqueFd {
public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

private:
  int fd_ = -1;
};

// A non-blocking, close-on-exec UDP socket bound to `bind`. An IPv6 socket has IPV6_V6ONLY off,
// so that it also reaches IPv4 peers as IPv4-mapped addresses. The 4 MiB send and receive
// buffers are asked for; a refusal is ignored.
tarvi::Result<UniqueFd> make_udp_socket(const asio::ip::udp::endpoint& bind);

} // namespace tarvi_common::net
