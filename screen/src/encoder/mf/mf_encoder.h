#pragma once
// The hardware HEVC encoder that the system offers for an adapter other than NVIDIA's, driven
// through its events: it asks for input, codes the picture converted to NV12 on the device,
// announces its output and is emptied. A dropped picture restarts it with a key picture. An
// encoder that asks for the next picture before giving this one holds it: it comes out with
// the next call, or is drained once the next picture is late.
#include "platform/src/encoder/mf_interface.h"
#include "screen/src/encoder/encoder.h"

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace tarvi_screen::encoder {

namespace mf = tarvi::encoder::mf;

inline constexpr std::chrono::seconds MF_INPUT_WAIT{2};
inline constexpr std::chrono::milliseconds MF_OUTPUT_WAIT{100};

// The error of a failed system call: its text, with what was being done in front if given.
tarvi::Error mf_error(mf::Hr hr, const char* doing = nullptr);

// Sets mean and maximum bit rate and a buffer of three pictures; refusals are logged only.
void set_bitrate(mf::Transform& codec_api, uint32_t bitrate, uint32_t fps);

class MfEncoder final : public Encoder {
public:
  ~MfEncoder() override;

  EncoderKind kind() const override { return EncoderKind::MediaFoundation; }
  bool dynamic() const override { return false; }
  PictureSize max_size() const override { return {width_, height_}; }
  const gpu::DeviceRef& device() const override { return gpu_.device; }
  uint32_t bitrate() const override { return bitrate_; }
  uint32_t fps() const override { return fps_; }
  void set_bitrate(uint32_t bitrate) override;
  tarvi::Result<> retarget(const EncoderTarget& target, const gpu::TextureRef& input) override;
  tarvi::Result<> release_input() override;
  void request_key() override { force_key_ = true; }
  tarvi::Result<RangeAnswer> answer_lost_range(uint32_t first, uint32_t last) override;
  tarvi::Result<std::optional<CodedPicture>> encode(uint32_t number, std::vector<uint8_t>& out,
                                                    const PartialOutput& partial) override;
  tarvi::Result<> prepare() override;
  std::optional<std::chrono::steady_clock::time_point> held_until() const override;
  tarvi::Result<std::optional<CodedPicture>> take_held(uint32_t number,
                                                       std::vector<uint8_t>& out) override;
  bool good_enough(double bits_per_pixel) const override { return bits_per_pixel >= 2.0; }
  const ReferenceRing& ring() const override { return references_; }

  bool keeps_long_term() const { return long_term_.has_value(); }

private:
  friend tarvi::Result<std::unique_ptr<MfEncoder>> open_mf_encoder(const gpu::Gpu& gpu,
                                                                   const gpu::TextureRef& texture,
                                                                   uint32_t width, uint32_t height,
                                                                   uint32_t fps, uint32_t bitrate);
  MfEncoder() = default;

  tarvi::Result<> set_codec_value(mf::Property property, uint32_t value);
  // Asks for events until `done` or the deadline; false when the deadline passed first.
  template <typename Done, typename OnEvent>
  tarvi::Result<bool> wait(std::chrono::steady_clock::time_point deadline, Done done,
                           OnEvent on_event);
  tarvi::Result<std::optional<mf::OutputSample>> collect_output();
  // Waits for an announced output and takes it, following a change of the output's type; none
  // (after a restart) when the encoder gave none in time.
  tarvi::Result<std::optional<mf::OutputSample>> take_ready_output();
  tarvi::Result<> restart();
  // Empties the encoder and starts its stream again with a key picture.
  tarvi::Result<> start_again();
  // The bytes and references of an output coded as picture `number`.
  tarvi::Result<CodedPicture> take_output(uint32_t number, const mf::OutputSample& sample,
                                          std::optional<size_t> marked, std::vector<uint8_t>& out);
  tarvi::Result<> copy_output(const mf::OutputSample& sample, bool key, std::vector<uint8_t>& out);

  bool use_long_term_ = false;
  uint64_t use_slot_ = 0;
  gpu::Gpu gpu_;
  // The NV12 conversion: three textures used in turn, and the rendition's picture.
  std::vector<gpu::TextureRef> outputs_;
  gpu::TextureRef input_view_;
  size_t next_ = 0;
  bool prepared_ = false; // outputs_[next_] holds the input converted
  ReferenceRing references_;
  std::vector<uint8_t> parameter_sets_;
  // None when the encoder keeps no long-term references; else two slots.
  std::optional<std::array<std::optional<uint32_t>, 2>> long_term_;
  std::unique_ptr<mf::Transform> transform_;
  uint32_t width_ = 0, height_ = 0;
  uint64_t submitted_ = 0;
  uint64_t held_ = 0; // pictures handed in and not given back
  std::chrono::steady_clock::time_point submitted_at_{};
  uint32_t fps_ = 1;
  uint32_t bitrate_ = 0;
  uint32_t input_requests_ = 0;
  uint32_t ready_outputs_ = 0;
  bool force_key_ = false;
};

// Opens the adapter's encoder for pictures of `texture` (on the thread "encoders").
tarvi::Result<std::unique_ptr<MfEncoder>> open_mf_encoder(const gpu::Gpu& gpu,
                                                          const gpu::TextureRef& texture,
                                                          uint32_t width, uint32_t height,
                                                          uint32_t fps, uint32_t bitrate);

} // namespace tarvi_screen::encoder
