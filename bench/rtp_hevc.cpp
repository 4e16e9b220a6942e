/*
 * Splits HEVC NAL units into numbered RTP packets and joins such packets into Annex B pictures
 * again. The sending half builds each packet in one buffer that the next packet overwrites, so the
 * span handed to the callback holds only until the next packet is begun. The receiving half takes
 * packets in the order given and carries the expected sequence number, the picture being built and
 * an open-fragment flag from call to call. A marker bit hands the picture over even when it is
 * damaged, so callers have to look at its intact flag.
 */
#include "bench/rtp_hevc.h"

#include <algorithm>

namespace tarvi_bench::rtp {

namespace {

constexpr uint8_t FRAGMENTATION_UNIT = 49;
constexpr uint8_t AGGREGATION_PACKET = 48;

// The type sits in bits 1 to 6 of the first header byte: 0x26 gives 19.
uint8_t nal_type(uint8_t first) {
  return (first >> 1) & 0x3f;
}

} // namespace

void Packetizer::header(uint32_t timestamp, bool marker) {
  packet_.assign(HEADER, 0);
  packet_[0] = 0x80; // version 2, no padding, no extension, no CSRC
  packet_[1] = uint8_t((marker ? 0x80 : 0) | PAYLOAD_TYPE);
  packet_[2] = uint8_t(sequence_ >> 8);
  packet_[3] = uint8_t(sequence_);
  // Sixteen bits wide, so 65535 is followed by 0; the receiver computes its expected number the
  // same way.
  ++sequence_;
  for (int i = 0; i < 4; ++i) {
    packet_[4 + i] = uint8_t(timestamp >> (24 - 8 * i));
    packet_[8 + i] = uint8_t(ssrc_ >> (24 - 8 * i));
  }
}

void Packetizer::packetize(std::span<const uint8_t> nal, uint32_t timestamp, bool last,
                           const std::function<void(std::span<const uint8_t>)>& send) {
  if (nal.size() < 2)
    return;
  if (nal.size() <= MAX_PAYLOAD) {
    header(timestamp, last);
    packet_.insert(packet_.end(), nal.begin(), nal.end());
    send(packet_);
    return;
  }
  // Fragmentation units: the payload header names the type 49 with the unit's layer and
  // temporal id, the FU header the unit's own type; the unit's header itself is not sent.
  const uint8_t first = uint8_t((nal[0] & 0x81) | FRAGMENTATION_UNIT << 1), second = nal[1];
  const uint8_t type = nal_type(nal[0]);
  std::span<const uint8_t> rest = nal.subspan(2);
  // Three bytes go to the payload header and the FU header, leaving 1197. A unit of 3000 bytes has
  // 2998 after its own header and goes out as 1197, 1197 and 604. Units that get here exceed 1200
  // bytes, so there are at least two fragments and no packet carries both the start and the end
  // bit.
  const size_t room = MAX_PAYLOAD - 3;
  for (bool start = true; !rest.empty(); start = false) {
    const size_t n = std::min(room, rest.size());
    const bool end = n == rest.size();
    header(timestamp, last && end);
    packet_.push_back(first);
    packet_.push_back(second);
    packet_.push_back(uint8_t((start ? 0x80 : 0) | (end ? 0x40 : 0) | type));
    packet_.insert(packet_.end(), rest.begin(), rest.begin() + ptrdiff_t(n));
    send(packet_);
    rest = rest.subspan(n);
  }
}

// ---------------------------------------------------------------------------------------------

void Assembler::start_nal(uint8_t first, uint8_t second) {
  const uint8_t start[] = {0, 0, 0, 1, first, second};
  unit_.data.insert(unit_.data.end(), std::begin(start), std::end(start));
}

std::optional<AccessUnit> Assembler::push(std::span<const uint8_t> packet) {
  if (packet.size() < HEADER || (packet[0] >> 6) != 2)
    return std::nullopt; // not RTP: nothing of it can be trusted, not even its place
  const bool marker = packet[1] & 0x80;
  const uint16_t sequence = uint16_t(packet[2] << 8 | packet[3]);
  const uint32_t timestamp =
      uint32_t(packet[4]) << 24 | uint32_t(packet[5]) << 16 | uint32_t(packet[6]) << 8 | packet[7];
  size_t offset = HEADER + 4 * size_t(packet[0] & 0x0f);
  if ((packet[0] & 0x10) && offset + 4 <= packet.size())
    offset += 4 + 4 * size_t(packet[offset + 2] << 8 | packet[offset + 3]);
  size_t end = packet.size();
  // The last byte counts the padding, itself included; a count larger than the packet sets the end
  // to 0, which fails the fit test below.
  if ((packet[0] & 0x20) && end > 0)
    end = packet.back() <= end ? end - packet.back() : 0;

  if (next_sequence_ && sequence != *next_sequence_) {
    // The 16-bit difference holds across the wrap: 65534 expected and 1 received counts 3 lost.
    lost_ += uint16_t(sequence - *next_sequence_);
    unit_.intact = false;
    in_fragment_ = false;
  }
  next_sequence_ = uint16_t(sequence + 1);
  if (started_ && timestamp != unit_.timestamp) {
    // The last picture's marker went missing: what was put together is of no use.
    unit_.data.clear();
    unit_.intact = true;
    in_fragment_ = false;
    started_ = false;
  }
  if (!started_) {
    unit_.timestamp = timestamp;
    started_ = true;
  }

  const bool fits = offset + 2 <= end;
  const std::span<const uint8_t> payload =
      fits ? packet.subspan(offset, end - offset) : std::span<const uint8_t>();
  // The 6 is what start_nal can add: four start code bytes and two header bytes.
  if (!fits || unit_.data.size() + payload.size() + 6 > MAX_ACCESS_UNIT) {
    unit_.intact = false;
  } else if (const uint8_t type = nal_type(payload[0]); type == FRAGMENTATION_UNIT) {
    if (payload.size() < 3) {
      unit_.intact = false;
    } else {
      const bool s = payload[2] & 0x80, e = payload[2] & 0x40;
      if (s) {
        // Undoes the sender's header change: type 19 in the FU header becomes 0x26 again, with the
        // layer and temporal bits taken from the payload header.
        start_nal(uint8_t((payload[0] & 0x81) | (payload[2] & 0x3f) << 1), payload[1]);
        in_fragment_ = true;
      } else if (!in_fragment_) {
        unit_.intact = false;
      }
      if (in_fragment_)
        unit_.data.insert(unit_.data.end(), payload.begin() + 3, payload.end());
      if (e)
        in_fragment_ = false;
    }
  } else if (type == AGGREGATION_PACKET || in_fragment_) {
    unit_.intact = false; // this sender never aggregates; a unit cut short is broken
    in_fragment_ = false;
  } else {
    start_nal(payload[0], payload[1]);
    unit_.data.insert(unit_.data.end(), payload.begin() + 2, payload.end());
  }

  if (!marker)
    return std::nullopt;
  AccessUnit done = std::move(unit_);
  // A fragment still open at the marker never got its end bit.
  if (in_fragment_)
    done.intact = false;
  unit_ = AccessUnit{};
  // Reserving the last picture's capacity spares the next one most regrowth while packets are
  // appended.
  unit_.data.reserve(done.data.capacity());
  started_ = false;
  in_fragment_ = false;
  return done;
}

} // namespace tarvi_bench::rtp
