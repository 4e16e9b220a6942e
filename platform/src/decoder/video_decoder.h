#pragma once
// The video decoding interfaces of the picture device, shaped like a graphics card's HEVC
// decoder: check the profile and output format, read the decoder configurations, open a decoder
// for one coded size, make output views of a texture array's slices, then per picture begin a
// frame on a view, fill the picture-parameter, bitstream and slice-control buffers, submit
// them and end the frame. The caller owns the reference management; the decoder only decodes
// into the view it is given.
//
// Unlike a graphics card, the backends here parse the stream themselves, so submitting also
// takes the raw parameter sets (whole NAL units, header included) that the picture's slices
// rely on; a backend gives them to its decoder ahead of the slice data.
//
// Every call runs on the caller's thread; one decoder is used by one thread at a time.
#include "platform/src/error.h"
#include "platform/src/gpu/device.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarvi::decoder {

enum class Profile : uint8_t { HevcMain };

struct DecoderDesc {
  Profile profile = Profile::HevcMain;
  uint32_t sample_width = 0;
  uint32_t sample_height = 0;
  gpu::Format output_format = gpu::Format::Nv12;
};

struct DecoderConfig {
  // 1: slices are given whole with the short slice-control entry (offset, size, chopping).
  uint32_t bitstream_raw = 0;
};

enum class BufferType : uint8_t { PictureParameters, Bitstream, SliceControl };

// One buffer handed to submit: which, and how much of it holds data.
struct BufferDesc {
  BufferType type = BufferType::PictureParameters;
  uint32_t data_offset = 0;
  uint32_t data_size = 0;
};

// Where a picture is decoded to: one array slice of a decoder texture.
struct OutputView {
  gpu::TextureRef texture;
  uint32_t slice = 0;
};
using OutputViewRef = std::shared_ptr<const OutputView>;

// A failing call of the layer, as a system error: its code and the system's text.
Error call_error(uint32_t code, std::string text);
inline constexpr uint32_t CODE_PENDING = 0x8000000A; // the decoder is busy: try again
inline constexpr uint32_t CODE_FAIL = 0x80004005;
inline constexpr uint32_t CODE_POINTER = 0x80004003; // an interface that was not given

class VideoDecoder {
public:
  virtual ~VideoDecoder() = default;
};

enum class BeginAnswer : uint8_t { Begun, Pending };

// The decoding calls of a device context.
class VideoContext {
public:
  virtual ~VideoContext() = default;
  virtual Result<BeginAnswer> begin_frame(VideoDecoder& decoder, const OutputView& view) = 0;
  // The buffer stays the caller's to write until it is released.
  virtual Result<std::span<uint8_t>> get_buffer(VideoDecoder& decoder, BufferType type) = 0;
  virtual Result<void> release_buffer(VideoDecoder& decoder, BufferType type) = 0;
  virtual Result<void> submit(VideoDecoder& decoder, std::span<const BufferDesc> buffers,
                              std::span<const std::span<const uint8_t>> parameter_sets) = 0;
  virtual Result<void> end_frame(VideoDecoder& decoder) = 0;
};

// The decoder-making calls of a device.
class VideoDevice {
public:
  virtual ~VideoDevice() = default;
  virtual Result<bool> check_format(Profile profile, gpu::Format format) = 0;
  virtual Result<uint32_t> config_count(const DecoderDesc& desc) = 0;
  virtual Result<DecoderConfig> config(const DecoderDesc& desc, uint32_t index) = 0;
  virtual Result<std::unique_ptr<VideoDecoder>> create_decoder(const DecoderDesc& desc,
                                                               const DecoderConfig& config) = 0;
  // None where the call succeeds without giving a view.
  virtual Result<OutputViewRef> create_output_view(const gpu::TextureRef& texture, Profile profile,
                                                   uint32_t slice) = 0;
};

// Gives a device and its context their video interfaces.
class VideoSystem {
public:
  virtual ~VideoSystem() = default;
  virtual Result<std::shared_ptr<VideoDevice>> video_device(const gpu::DeviceRef& device) = 0;
  virtual Result<std::shared_ptr<VideoContext>> video_context(const gpu::ContextRef& context) = 0;
};

// The picture device's own video system: decoding with libavcodec.
VideoSystem& libavcodec_video();

} // namespace tarvi::decoder
