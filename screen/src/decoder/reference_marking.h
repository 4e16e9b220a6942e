#pragma once
// Chooses the slots the current picture refers to and frees every other one.
#include "platform/src/error.h"
#include "screen/src/decoder/decoder_slot.h"
#include "screen/src/hevc/slice_header.h"

#include <span>
#include <vector>

namespace tarvi_screen::decoder {

struct ReferenceLists {
  std::vector<size_t> st_curr_before, st_curr_after, lt_curr; // slot indices
  std::vector<size_t> long_term;                              // every long-term slot chosen
};

// A used reference that no slot holds fails with "what it's predicted from is missing" and
// leaves the slots as they were. An IDR picture frees them all.
tarvi::Result<ReferenceLists> mark_references(std::span<DecoderSlot> slots, int32_t poc,
                                              const hevc::SliceHeader& slice);

} // namespace tarvi_screen::decoder
