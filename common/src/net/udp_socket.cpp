/*
 * Opens the UDP socket of an endpoint and hands it over in a UniqueFd, whose destructor closes it
 * on each failure return. Options are set before the bind. Failing to create, make dual-stack or
 * bind the socket is an error, while refused MTU-discovery and buffer options are ignored.
 */
#include "common/src/net/udp_socket.h"

#include "common/src/net/quic_constants.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarvi_common::net {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this check a self-move would close the descriptor and then keep its stale number.
  if (this != &other) {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0)
    ::close(fd_);
}

namespace {

// Reads errno, so call it right after the failing call, before anything else can overwrite it.
tarvi::Error os_error(const char* what) {
  return tarvi::Error(std::strerror(errno)).context(what);
}

} // namespace

tarvi::Result<UniqueFd> make_udp_socket(const asio::ip::udp::endpoint& bind) {
  const bool v6 = bind.address().is_v6();
  UniqueFd fd(
      ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP));
  if (fd.get() < 0)
    return std::unexpected(os_error("can't make a UDP socket"));
  if (v6) {
    int off = 0;
    // This has to precede the bind: Linux refuses to change it on a bound socket.
    if (::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0)
      return std::unexpected(os_error("can't make the socket dual-stack"));
  }
  // Path-MTU discovery probes must not be fragmented on the way.
  int pmtud = IP_PMTUDISC_DO;
  (void)::setsockopt(fd.get(), IPPROTO_IP, IP_MTU_DISCOVER, &pmtud, sizeof pmtud);
  if (v6) {
    int pmtud6 = IPV6_PMTUDISC_DO;
    (void)::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_MTU_DISCOVER, &pmtud6, sizeof pmtud6);
  }
  int size = SOCKET_BUFFER;
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  if (::bind(fd.get(), bind.data(), static_cast<socklen_t>(bind.size())) != 0)
    return std::unexpected(os_error("can't bind the UDP socket"));
  return fd;
}

} // namespace tarvi_common::net
