/*
 * Lets share-side tests steer an encoder and see how it was used. A test sets the public fields to
 * choose the answers, and can keep its own reference to the shared log, which then stays readable
 * after the encoder is destroyed. A retarget overwrites the size, bitrate and frame rate that the
 * getters report, so later questions see the new target.
 */
#pragma once
// An Encoder for tests of the share side: it codes nothing, answers from a script and counts
// what was asked of it.
#include "screen/src/encoder/encoder.h"

#include <memory>

namespace tarvi_test {

struct EncoderLog {
  int releases = 0;
  int closes = 0;
  int retargets = 0;
  int key_requests = 0;
};

class ScriptedEncoder : public tarvi_screen::encoder::Encoder {
public:
  using Kind = tarvi_screen::encoder::EncoderKind;

  ScriptedEncoder(std::shared_ptr<EncoderLog> log, tarvi_screen::encoder::PictureSize size,
                  Kind kind = Kind::MediaFoundation)
      : log_(std::move(log)), size_(size), kind_(kind) {}
  // Destruction counts as a close, so the log passed in must not be null.
  ~ScriptedEncoder() override { ++log_->closes; }

  // What release_input answers.
  tarvi::Result<> release_answer;
  tarvi::Result<tarvi_screen::encoder::RangeAnswer> range_answer =
      tarvi_screen::encoder::RangeAnswer::Recovered;
  bool is_dynamic = false;
  tarvi_screen::gpu::DeviceRef on_device;
  uint32_t current_bitrate = 0;
  uint32_t current_fps = 1;

  Kind kind() const override { return kind_; }
  bool dynamic() const override { return is_dynamic; }
  tarvi_screen::encoder::PictureSize max_size() const override { return size_; }
  const tarvi_screen::gpu::DeviceRef& device() const override { return on_device; }
  uint32_t bitrate() const override { return current_bitrate; }
  uint32_t fps() const override { return current_fps; }
  void set_bitrate(uint32_t b) override { current_bitrate = b; }
  // Always succeeds and ignores the texture; kind and device stay as they were.
  tarvi::Result<> retarget(const tarvi_screen::encoder::EncoderTarget& t,
                           const tarvi_screen::gpu::TextureRef&) override {
    ++log_->retargets;
    size_ = {t.width, t.height};
    current_bitrate = t.bitrate;
    current_fps = t.fps;
    return {};
  }
  tarvi::Result<> release_input() override {
    ++log_->releases;
    return release_answer;
  }
  void request_key() override { ++log_->key_requests; }
  tarvi::Result<tarvi_screen::encoder::RangeAnswer> answer_lost_range(uint32_t, uint32_t) override {
    return range_answer;
  }
  // An empty optional is a success without a coded picture, not an error, and the output buffer is
  // left untouched.
  tarvi::Result<std::optional<tarvi_screen::encoder::CodedPicture>>
  encode(uint32_t, std::vector<uint8_t>&, const tarvi_screen::encoder::PartialOutput&) override {
    return std::nullopt;
  }
  // The threshold is inclusive: 2.0 bits per pixel is good enough, 1.99 is not.
  bool good_enough(double bits_per_pixel) const override { return bits_per_pixel >= 2.0; }
  const tarvi_screen::encoder::ReferenceRing& ring() const override { return ring_; }

private:
  std::shared_ptr<EncoderLog> log_;
  tarvi_screen::encoder::PictureSize size_;
  Kind kind_;
  tarvi_screen::encoder::ReferenceRing ring_;
};

} // namespace tarvi_test
