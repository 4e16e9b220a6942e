#pragma once
// A UDP relay between one client and a server on loopback that loses packets on purpose: every
// `drop_every`-th packet from the client to the server is dropped while dropping is on.
#include <array>
#include <asio/ip/udp.hpp>
#include <memory>
#include <optional>

namespace quic_test {

class LossyRelay : public std::enable_shared_from_this<LossyRelay> {
public:
  LossyRelay(const asio::any_io_executor& ex, const asio::ip::udp::endpoint& server)
      : socket_(ex, asio::ip::udp::endpoint(server.address(), 0)), server_(server) {}

  void start() { receive(); }
  void stop() {
    std::error_code error;
    socket_.close(error);
  }
  asio::ip::udp::endpoint address() const { return socket_.local_endpoint(); }

  unsigned drop_every = 0; // 0: lose nothing
  uint64_t dropped = 0;

private:
  void receive() {
    socket_.async_receive_from(asio::buffer(buffer_), from_,
                               [self = shared_from_this()](const std::error_code& error, size_t n) {
                                 if (error)
                                   return;
                                 self->forward(n);
                                 self->receive();
                               });
  }

  void forward(size_t n) {
    std::error_code error;
    if (from_ == server_) {
      if (client_)
        socket_.send_to(asio::buffer(buffer_.data(), n), *client_, 0, error);
      return;
    }
    client_ = from_;
    if (drop_every && ++count_ % drop_every == 0) {
      ++dropped;
      return;
    }
    socket_.send_to(asio::buffer(buffer_.data(), n), server_, 0, error);
  }

  asio::ip::udp::socket socket_;
  asio::ip::udp::endpoint server_;
  asio::ip::udp::endpoint from_;
  std::optional<asio::ip::udp::endpoint> client_;
  std::array<uint8_t, 65536> buffer_;
  uint64_t count_ = 0;
};

} // namespace quic_test
