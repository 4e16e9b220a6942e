#pragma once
// The picture parameters, bitstream and slice control of one picture, as the decoder takes them.
#include "platform/src/error.h"
#include "screen/src/decoder/decoder_slot.h"
#include "screen/src/decoder/dxva_hevc.h"
#include "screen/src/decoder/reference_marking.h"
#include "screen/src/hevc/slice_header.h"

#include <span>
#include <vector>

namespace tarvi_screen::decoder {

struct CurrentPicture {
  const hevc::SliceHeader* slice = nullptr;
  int32_t poc = 0;
  size_t slot = 0;
  uint32_t counter = 0; // StatusReportFeedbackNumber
};

// `slots` after the marking: the slots still holding pictures are the references.
PicParamsHevc fill_picture_parameters(const CurrentPicture& picture,
                                      std::span<const DecoderSlot> slots,
                                      const ReferenceLists& lists);

struct Bitstream {
  size_t size = 0; // padded to a multiple of 128 where the buffer has room
  std::vector<SliceEntry> slices;
};

// Writes each unit behind a three-byte start code; "the picture is too large" when one does
// not fit.
tarvi::Result<Bitstream> write_bitstream(std::span<uint8_t> buffer,
                                         std::span<const std::span<const uint8_t>> vcl_units);

} // namespace tarvi_screen::decoder
