#pragma once
// HEVC over RTP as a plain streamer carries it: each NAL unit in a packet of its own when it
// fits, in fragmentation units when it does not, the marker bit on the last packet of a
// picture; and the receiving side that puts a picture's NAL units back together, Annex B.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace tarvi_bench::rtp {

inline constexpr size_t HEADER = 12;
inline constexpr size_t MAX_PAYLOAD = 1200;
inline constexpr uint8_t PAYLOAD_TYPE = 96;
inline constexpr size_t MAX_ACCESS_UNIT = 16 << 20;

// Makes the packets of one picture's NAL units (without start codes), one after the other.
class Packetizer {
public:
  explicit Packetizer(uint32_t ssrc) : ssrc_(ssrc) {}
  // Hands each packet of `nal` to `send`; `last` marks the picture's last NAL unit.
  void packetize(std::span<const uint8_t> nal, uint32_t timestamp, bool last,
                 const std::function<void(std::span<const uint8_t>)>& send);

private:
  void header(uint32_t timestamp, bool marker);

  uint32_t ssrc_;
  uint16_t sequence_ = 0;
  std::vector<uint8_t> packet_;
};

// One picture as the receiver put it together.
struct AccessUnit {
  uint32_t timestamp = 0;
  bool intact = true;        // no packet of it lost or malformed
  std::vector<uint8_t> data; // Annex B: each NAL unit after 00 00 00 01
};

// Puts the packets of a stream back together, one picture at each marker bit. A lost packet
// (a gap in the sequence numbers), a packet of a new picture before the marker, or a malformed
// payload leaves the picture not intact.
class Assembler {
public:
  // The finished picture when `packet` carries the marker bit.
  std::optional<AccessUnit> push(std::span<const uint8_t> packet);
  uint64_t lost() const { return lost_; }

private:
  void start_nal(uint8_t first, uint8_t second);

  AccessUnit unit_;
  bool started_ = false; // unit_ holds packets of a picture
  bool in_fragment_ = false;
  std::optional<uint16_t> next_sequence_;
  uint64_t lost_ = 0;
};

} // namespace tarvi_bench::rtp
