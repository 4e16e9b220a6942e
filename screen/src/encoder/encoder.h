#pragma once
// An opened HEVC encoder as the share side sees it, whatever codes behind it. A rendition owns
// one, the list of spare encoders keeps others, and the thread "encoders" opens and closes
// them; destroying an Encoder closes it. Every operation runs on the thread that holds the
// encoder ("share", or "encoders" while opening and closing).
#include "platform/src/error.h"
#include "screen/src/encoder/references/reference_ring.h"
#include "screen/src/gpu/gpu.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace tarvi_screen::encoder {

// The two ways a picture is coded; they differ in how they answer a lost range.
enum class EncoderKind : uint8_t { Nvenc = 0, MediaFoundation = 1 };

// What an encoder is opened or re-targeted for.
struct EncoderTarget {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bitrate = 0; // bits per second to start with
  uint32_t fps = 1;     // pictures per second, at least 1
  bool operator==(const EncoderTarget&) const = default;
};

struct PictureSize {
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t area() const { return uint64_t{width} * height; }
  bool operator==(const PictureSize&) const = default;
};

// How an encoder answered a range of pictures that some viewer cannot decode.
enum class RangeAnswer : uint8_t {
  Recovered, // the next picture no longer depends on the range (or never did)
  NeedKey,   // only a key picture helps
};

// One coded picture: its bytes went to the output buffer handed to encode().
struct CodedPicture {
  bool key = false;
  uint8_t distance = 0; // to the reference; 0 for a key picture
};

// Takes the part of a picture coded so far while coding goes on (the bytes from the start of
// the picture), so that complete shards leave before the last slice is coded.
using PartialOutput = std::function<void(uint8_t distance, std::span<const uint8_t> so_far)>;

class Encoder {
public:
  virtual ~Encoder() = default;

  virtual EncoderKind kind() const = 0;
  // Whether it changes both its bit rate and its picture size while open, so that a spare can
  // be re-targeted to another size.
  virtual bool dynamic() const = 0;
  // The largest picture it takes: a dynamic encoder's maximum, otherwise its own size. Spares
  // are ordered and fitted by it.
  virtual PictureSize max_size() const = 0;
  // The device it works on; a spare that is not dynamic fits only the same device.
  virtual const gpu::DeviceRef& device() const = 0;

  virtual uint32_t bitrate() const = 0;
  virtual uint32_t fps() const = 0;
  // A new bit rate without a reset. A refusal is logged by the encoder and not an error: the
  // encoder keeps its rate (and a dynamic one may stop trying).
  virtual void set_bitrate(uint32_t bitrate) = 0;
  // Sets a spare up for another rendition: size, pictures per second, bit rate and the texture
  // it reads from; its references are forgotten and its next picture is a key picture.
  virtual tarvi::Result<> retarget(const EncoderTarget& target, const gpu::TextureRef& input) = 0;
  // Lets go of the input picture it reads, before it becomes a spare.
  virtual tarvi::Result<> release_input() = 0;

  // The next picture is coded as a key picture.
  virtual void request_key() = 0;
  // Stops referencing pictures from first to last (wrapping numbers), or says only a key
  // picture helps. An error leaves the marked entries unusable.
  virtual tarvi::Result<RangeAnswer> answer_lost_range(uint32_t first, uint32_t last) = 0;
  // Codes the current input as picture `number`, appending its bytes to `out` and handing the
  // coded part to `partial` as it grows. None when the encoder gave no picture (it needs more
  // input).
  virtual tarvi::Result<std::optional<CodedPicture>>
  encode(uint32_t number, std::vector<uint8_t>& out, const PartialOutput& partial) = 0;
  // Readies the current input for the next encode() ahead of it (an encoder that converts its
  // input first), so that a held picture can be taken out in between while the coder works.
  virtual tarvi::Result<> prepare() { return {}; }
  // Called once the picture was sent: an encoder that holds its input while coding lets go.
  virtual tarvi::Result<> finish_picture() { return {}; }
  // An encoder may keep a picture while the next one comes in, and answer encode() with the
  // older one. None when it holds none; else the time by which to take it with take_held()
  // if no other picture comes first.
  virtual std::optional<std::chrono::steady_clock::time_point> held_until() const {
    return std::nullopt;
  }
  // Hands over the picture held, as encode() does, numbered `number`; none when it held none.
  virtual tarvi::Result<std::optional<CodedPicture>> take_held(uint32_t number,
                                                               std::vector<uint8_t>& out) {
    (void)number;
    (void)out;
    return std::nullopt;
  }
  // Whether the last picture reached the quality at which refining it stops, given the bits
  // per pixel it spent on it so far.
  virtual bool good_enough(double bits_per_pixel) const = 0;

  virtual const ReferenceRing& ring() const = 0;
};

// Messages of the thread "encoders".
struct EncoderRequest {
  struct Open {
    gpu::Gpu gpu;            // a clone of the share's; is_nvidia chooses the kind of encoder
    gpu::TextureRef texture; // B8G8R8A8: the working picture or the rendition's scaled one
    EncoderTarget target;
    uint64_t ticket = 0; // chosen by the sender, returned in the reply
  };
  struct Close {
    std::unique_ptr<Encoder> encoder;
  };
  std::variant<Open, Close> value;
};

struct EncoderReply {
  uint64_t ticket = 0;
  tarvi::Result<std::unique_ptr<Encoder>> result;
};

// The sharing loop's end of the thread "encoders": a request queue and a reply queue, both
// unbounded; sending never waits.
class EncoderOpener {
public:
  virtual ~EncoderOpener() = default;
  // False when the thread has ended; the request (and an encoder in it) is dropped.
  virtual bool send(EncoderRequest request) = 0;
  // The next reply without waiting; none when there is none or the queue is closed.
  virtual std::optional<EncoderReply> try_receive() = 0;
  // True once the thread has ended and every reply was taken.
  virtual bool closed() const = 0;
};

} // namespace tarvi_screen::encoder
