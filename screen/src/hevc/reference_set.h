#pragma once
// Short-term reference picture sets and long-term references as the decoder keeps them.
#include "platform/src/error.h"
#include "screen/src/hevc/bit_reader.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tarvi_screen::hevc {

// A picture order count difference to the current picture and whether the picture uses it.
struct ReferenceDelta {
  int32_t delta = 0;
  bool used = false;
  bool operator==(const ReferenceDelta&) const = default;
};

struct ReferenceSet {
  std::vector<ReferenceDelta> negative; // nearest first: -1 before -2
  std::vector<ReferenceDelta> positive; // nearest first: 1 before 2
  size_t size() const { return negative.size() + positive.size(); }
  bool operator==(const ReferenceSet&) const = default;
};

struct LongTermReference {
  // Without the MSB the count's LSB; with it, the difference to the current picture's count.
  int32_t value = 0;
  bool msb_present = false;
  bool used = false;
  bool operator==(const LongTermReference&) const = default;
};

struct LongTermEntry { // one of the SPS's candidates
  uint32_t poc_lsb = 0;
  bool used = false;
  bool operator==(const LongTermEntry&) const = default;
};

struct ParsedReferenceSet {
  ReferenceSet set;
  uint8_t reference_set_deltas = 0; // NumDeltaPocs of the set it was predicted from, in a slice
};

// st_ref_pic_set(earlier_sets.size()); in a slice header the earlier sets are all of the SPS's.
tarvi::Result<ParsedReferenceSet>
parse_reference_set(BitReader& reader, std::span<const ReferenceSet> earlier_sets, bool in_slice);

struct SequenceParameters;

tarvi::Result<std::vector<LongTermReference>>
parse_long_term_references(BitReader& reader, const SequenceParameters& sps, uint32_t poc_lsb);

// The bits needed to index `count` entries: the smallest n with 2^n >= count.
unsigned index_bits(size_t count);

} // namespace tarvi_screen::hevc
