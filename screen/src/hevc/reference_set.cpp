/*
 * Parses the reference pictures a slice or an SPS lists, as differences in picture order count. A
 * short-term set is either spelled out step by step or derived by shifting an earlier set, and
 * both ways give lists ordered nearest first. Long-term references come from the SPS's candidates
 * or from the slice itself. The count limits here bound single sets and loops; the slice header
 * parser checks the combined totals.
 */
#include "screen/src/hevc/reference_set.h"

#include "screen/src/hevc/parameter_sets.h"

#include <algorithm>

namespace tarvi_screen::hevc {

namespace {

constexpr size_t MAX_DELTAS = 16;
constexpr uint32_t MAX_DELTA_MINUS1 = 32767;

// Shifts every delta of `from` by one signed offset and keeps those the flags select. From {-1,
// -2} with offset -1 come -2 and -3, and the extra entry for `from`'s own picture gives -1.
tarvi::Result<ReferenceSet> read_predicted(BitReader& r, const ReferenceSet& from) {
  TRY(sign, r.read_flag());
  TRY(abs_minus1, r.read_ue(MAX_DELTA_MINUS1));
  int32_t delta_rps =
      sign ? -static_cast<int32_t>(abs_minus1 + 1) : static_cast<int32_t>(abs_minus1 + 1);

  std::vector<ReferenceDelta> taken;
  // An unused entry has a second flag that says whether it stays in the set for later pictures; a
  // used one has no such flag.
  auto take = [&](int32_t delta) -> tarvi::Result<void> {
    TRY(used, r.read_flag());
    bool use_delta = false;
    if (!used) {
      TRY(flag, r.read_flag());
      use_delta = flag;
    }
    if (used || use_delta)
      taken.push_back({delta + delta_rps, used});
    return {};
  };
  // The flags are coded in this order: negative entries, positive entries, then the offset itself
  // as delta 0.
  for (const auto& e : from.negative)
    TRY_VOID(take(e.delta));
  for (const auto& e : from.positive)
    TRY_VOID(take(e.delta));
  TRY_VOID(take(0));
  if (taken.size() > MAX_DELTAS)
    return tarvi::fail("too many references");

  ReferenceSet set;
  // A shifted delta may change sign or become 0. Zero would be the current picture, so it goes
  // into neither list.
  for (const auto& e : taken) {
    if (e.delta < 0)
      set.negative.push_back(e);
    else if (e.delta > 0)
      set.positive.push_back(e);
  }
  // The offset's own entry was taken last but may be the nearest, so -2, -3, -1 has to become -1,
  // -2, -3.
  std::ranges::stable_sort(set.negative, std::greater{}, &ReferenceDelta::delta);
  std::ranges::stable_sort(set.positive, std::less{}, &ReferenceDelta::delta);
  return set;
}

tarvi::Result<ReferenceSet> read_explicit(BitReader& r) {
  TRY(negative_count, r.read_ue(MAX_DELTAS));
  // The positive entries get what the negative ones leave of 16: after 10 negative at most 6
  // remain.
  TRY(positive_count, r.read_ue(static_cast<uint32_t>(MAX_DELTAS - negative_count)));
  ReferenceSet set;
  int32_t delta = 0;
  for (uint32_t i = 0; i < negative_count; ++i) {
    TRY(minus1, r.read_ue(MAX_DELTA_MINUS1));
    TRY(used, r.read_flag());
    // Each step starts at the previous entry, so coded 0, 0, 2 gives -1, -2, -5. Being at least 1,
    // the steps keep the list ordered and free of duplicates.
    delta -= static_cast<int32_t>(minus1) + 1;
    set.negative.push_back({delta, used});
  }
  delta = 0;
  for (uint32_t i = 0; i < positive_count; ++i) {
    TRY(minus1, r.read_ue(MAX_DELTA_MINUS1));
    TRY(used, r.read_flag());
    delta += static_cast<int32_t>(minus1) + 1;
    set.positive.push_back({delta, used});
  }
  return set;
}

} // namespace

// A count of 0 or 1 needs no bits, 5 needs 3.
unsigned index_bits(size_t count) {
  unsigned n = 0;
  while ((size_t{1} << n) < count)
    ++n;
  return n;
}

tarvi::Result<ParsedReferenceSet>
parse_reference_set(BitReader& r, std::span<const ReferenceSet> earlier_sets, bool in_slice) {
  bool predicted = false;
  // The first set has nothing to be predicted from, so its prediction flag isn't coded.
  if (!earlier_sets.empty()) {
    TRY(flag, r.read_flag());
    predicted = flag;
  }
  if (!predicted) {
    TRY(set, read_explicit(r));
    return ParsedReferenceSet{std::move(set), 0};
  }
  // Inside an SPS the source is always the set just before; only a slice header codes how far back
  // it lies.
  size_t back = 1;
  if (in_slice) {
    TRY(delta_idx_minus1, r.read_ue(static_cast<uint32_t>(earlier_sets.size() - 1)));
    back = delta_idx_minus1 + 1;
  }
  const ReferenceSet& from = earlier_sets[earlier_sets.size() - back];
  TRY(set, read_predicted(r, from));
  uint8_t deltas = in_slice ? static_cast<uint8_t>(from.size()) : 0;
  return ParsedReferenceSet{std::move(set), deltas};
}

tarvi::Result<std::vector<LongTermReference>>
parse_long_term_references(BitReader& r, const SequenceParameters& sps, uint32_t poc_lsb) {
  size_t count_sps = sps.long_term ? sps.long_term->size() : 0;
  unsigned b = sps.log2_max_poc_lsb;
  uint32_t from_sps = 0;
  if (count_sps > 0) {
    TRY(n, r.read_ue(16));
    from_sps = n;
  }
  TRY(own, r.read_ue(16));
  std::vector<LongTermReference> refs;
  uint32_t msb_cycle_sum = 0;
  for (uint32_t i = 0; i < from_sps + own; ++i) {
    LongTermEntry entry;
    if (i < from_sps) {
      TRY(idx, r.read_bits(index_bits(count_sps)));
      // The index bits can hold more than the count: 5 candidates take 3 bits, which reach 7.
      if (idx >= count_sps)
        return tarvi::fail("there's no such reference");
      entry = (*sps.long_term)[idx];
    } else {
      TRY(lsb, r.read_bits(b));
      TRY(used, r.read_flag());
      entry = {lsb, used};
    }
    // Cycles are coded as increments on the entry before, separately for the SPS's candidates and
    // the slice's own entries, so the sum restarts where the second group begins.
    if (i == 0 || i == from_sps)
      msb_cycle_sum = 0;
    LongTermReference ref{static_cast<int32_t>(entry.poc_lsb), false, entry.used};
    TRY(msb_present, r.read_flag());
    if (msb_present) {
      TRY(cycle, r.read_ue(65535));
      msb_cycle_sum += cycle;
      // Unsigned arithmetic: hostile cycles wrap instead of overflowing; such a value then names
      // no picture in the buffer.
      uint32_t full = poc_lsb + (msb_cycle_sum << b);
      // With 4 LSB bits, a current LSB of 5, an entry LSB of 14 and cycle sum 1, `full` is 21 and
      // the difference 14 - 21 = -7.
      ref.value = static_cast<int32_t>(entry.poc_lsb - full);
      ref.msb_present = true;
    }
    refs.push_back(ref);
  }
  return refs;
}

} // namespace tarvi_screen::hevc
