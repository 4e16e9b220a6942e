#pragma once
// Decodes one HEVC access unit after another on the picture device: our own parsing, picture
// order and reference marking around the device's video decoder, with a buffer of decoded
// pictures in one texture array, each shown from its own slice. Pictures come in decoding order
// and go out at once. Used by the thread "watch" alone.
#include "platform/src/decoder/video_decoder.h"
#include "screen/src/decoder/decoder_slot.h"
#include "screen/src/decoder/dxva_hevc.h"
#include "screen/src/gpu/gpu.h"
#include "screen/src/hevc/access_unit.h"

#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tarvi_screen::decoder {

struct DecodedPicture {
  // The same texture array for every picture of one opened decoder, the picture in array slice
  // `slice` until the next call; its size is the coded size rounded up to multiples of 128, the
  // picture at its top left.
  tarvi::gpu::TextureRef texture;
  uint32_t slice = 0;
  uint32_t width = 0, height = 0; // to show
  bool full_range = false;
  bool bt709 = false; // else BT.601
};

// A video decoder opened for one coded size, with its buffer of pictures.
struct OpenedDecoder {
  // Declared so that the decoder goes first, then the slots.
  std::vector<DecoderSlot> slots;
  std::unique_ptr<tarvi::decoder::VideoDecoder> decoder;
  uint32_t width = 0, height = 0;
};

class HevcDecoder {
public:
  // `video` gives the device its video interfaces (the picture device's own by default).
  static tarvi::Result<HevcDecoder>
  open(gpu::Gpu gpu, tarvi::decoder::VideoSystem& video = tarvi::decoder::libavcodec_video());

  tarvi::Result<DecodedPicture> decode(std::span<const uint8_t> picture_bytes);

  const std::optional<OpenedDecoder>& opened() const { return opened_; }
  int32_t previous_poc() const { return previous_poc_; }

private:
  HevcDecoder() = default;
  tarvi::Result<void> open_decoder(const hevc::SequenceParameters& sps);
  tarvi::Result<void> submit(const hevc::PictureHeaders& picture, const PicParamsHevc& parameters,
                             const DecoderSlot& slot);
  tarvi::Result<void> fill_buffers(const hevc::PictureHeaders& picture,
                                   const PicParamsHevc& parameters, size_t& bitstream_size,
                                   size_t& slices);
  std::vector<std::span<const uint8_t>> parameter_sets_of(const hevc::SliceHeader& slice) const;

  // Declared so that dropping goes: tables, opened decoder, video interfaces, Gpu.
  gpu::Gpu gpu_;
  std::shared_ptr<tarvi::decoder::VideoDevice> video_device_;
  std::shared_ptr<tarvi::decoder::VideoContext> video_context_;
  std::optional<OpenedDecoder> opened_;
  // Behind pointers so that the slice header's pointers into them survive moves.
  std::unique_ptr<hevc::SequenceTable> sequence_parameters_ =
      std::make_unique<hevc::SequenceTable>();
  std::unique_ptr<hevc::PictureTable> picture_parameters_ = std::make_unique<hevc::PictureTable>();
  std::unique_ptr<hevc::RawParameterSets> raw_ = std::make_unique<hevc::RawParameterSets>();
  int32_t previous_poc_ = 0;
  uint32_t picture_counter_ = 0;
};

inline tarvi::Result<DecodedPicture> decode_hevc(HevcDecoder& decoder,
                                                 std::span<const uint8_t> picture_bytes) {
  return decoder.decode(picture_bytes);
}

} // namespace tarvi_screen::decoder
