#pragma once
// An NVENC HEVC session on a rendition's device, set up for the lowest delay (preset P1,
// ultra-low-latency tuning, constant bit rate with a one-picture VBV buffer, no B pictures, an
// endless GOP, four slices) and read out slice by slice where the card can, so that the first
// shards leave while the rest of the picture is still being coded.
#include "screen/src/encoder/encoder.h"
#include "screen/src/encoder/nvenc/nvenc_api.h"

#include <memory>
#include <vector>

namespace tarvi_screen::encoder {

namespace nv = tarvi::encoder::nvenc;

class NvencSession final : public Encoder {
public:
  ~NvencSession() override;

  EncoderKind kind() const override { return EncoderKind::Nvenc; }
  bool dynamic() const override { return bitrate_changes_ && size_changes_; }
  PictureSize max_size() const override { return {max_width_, max_height_}; }
  const gpu::DeviceRef& device() const override { return device_; }
  uint32_t bitrate() const override { return bitrate_; }
  uint32_t fps() const override { return fps_; }
  void set_bitrate(uint32_t bitrate) override;
  tarvi::Result<> retarget(const EncoderTarget& target, const gpu::TextureRef& input) override;
  tarvi::Result<> release_input() override;
  void request_key() override { key_wanted_ = true; }
  tarvi::Result<RangeAnswer> answer_lost_range(uint32_t first, uint32_t last) override;
  tarvi::Result<std::optional<CodedPicture>> encode(uint32_t number, std::vector<uint8_t>& out,
                                                    const PartialOutput& partial) override;
  tarvi::Result<> finish_picture() override { return unmap(); }
  bool good_enough(double) const override { return average_qp_ < 21; }
  const ReferenceRing& ring() const override { return ring_; }

  uint32_t references() const { return references_; }
  bool slices() const { return slices_; }
  bool bitrate_changes() const { return bitrate_changes_; }

private:
  friend tarvi::Result<std::unique_ptr<NvencSession>>
  open_nvenc(const NvencApi& api, const gpu::DeviceRef& device, const gpu::TextureRef& texture,
             uint32_t width, uint32_t height, uint32_t bitrate, uint32_t fps);
  NvencSession() = default;

  tarvi::Result<> check(uint32_t status, const char* call) const;
  nv::InitParams init_params() const;
  tarvi::Result<> initialize();
  tarvi::Result<> register_input(const gpu::TextureRef& texture);
  tarvi::Result<> reconfigure(bool reset);
  tarvi::Result<> unmap();
  void log_opened() const;
  // Counts a picture whose read-out while coding turned out wrong.
  void wrong_report();

  ReferenceRing ring_;
  uint32_t references_ = 0;
  std::vector<uint32_t> slice_offsets_;
  NvencApi api_;
  nv::Config config_;
  std::unique_ptr<nv::Session> encoder_;
  gpu::DeviceRef device_;
  bool registered_ = false;
  bool mapped_ = false;
  bool bitstream_ = false;
  uint32_t max_width_ = 0, max_height_ = 0;
  uint32_t width_ = 0, height_ = 0;
  uint32_t frame_index_ = 0;
  uint32_t average_qp_ = 51;
  uint32_t fps_ = 1;
  uint32_t bitrate_ = 0;
  uint32_t last_slices_ = 0;
  uint32_t not_told_ = 0;
  uint32_t wrong_reports_ = 0;
  bool key_wanted_ = false;
  bool bitrate_changes_ = false;
  bool size_changes_ = false;
  bool slices_ = true;
};

// Opens a session on `device` with `texture` registered as its input (on the thread "encoders").
tarvi::Result<std::unique_ptr<NvencSession>>
open_nvenc(const NvencApi& api, const gpu::DeviceRef& device, const gpu::TextureRef& texture,
           uint32_t width, uint32_t height, uint32_t bitrate, uint32_t fps);

} // namespace tarvi_screen::encoder
