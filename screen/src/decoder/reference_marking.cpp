/*
 * Finds the pictures a slice refers to among the held slots by their order counts, sorts their
 * indices into the lists the decoder needs, and frees the slots that nothing named. Entries for
 * the current picture must be found; those kept only for later pictures may be missing.
 */
#include "screen/src/decoder/reference_marking.h"

#include <optional>

namespace tarvi_screen::decoder {

namespace {

// Only slots in state 1 count as held, and the first match wins.
template <typename Match>
std::optional<size_t> find_slot(std::span<const DecoderSlot> slots, Match match) {
  for (size_t i = 0; i < slots.size(); ++i)
    if (slots[i].state == 1 && match(slots[i].poc))
      return i;
  return std::nullopt;
}

const char* MISSING = "what it's predicted from is missing";

} // namespace

tarvi::Result<ReferenceLists> mark_references(std::span<DecoderSlot> slots, int32_t poc,
                                              const hevc::SliceHeader& slice) {
  ReferenceLists lists;
  if (slice.idr) {
    for (auto& s : slots)
      s.state = 0;
    return lists;
  }
  std::vector<bool> chosen(slots.size());
  // Sums in 64 bits: a hostile delta next to a count near the end of the range stays exact.
  auto short_term = [&](const std::vector<hevc::ReferenceDelta>& list,
                        std::vector<size_t>& used) -> tarvi::Result<void> {
    for (const auto& e : list) {
      int64_t wanted = int64_t{poc} + e.delta;
      auto slot = find_slot(slots, [&](int32_t p) { return p == wanted; });
      if (!slot) {
        if (e.used)
          return tarvi::fail(MISSING);
        continue;
      }
      chosen[*slot] = true;
      if (e.used)
        used.push_back(*slot);
    }
    return {};
  };
  TRY_VOID(short_term(slice.short_term.negative, lists.st_curr_before));
  TRY_VOID(short_term(slice.short_term.positive, lists.st_curr_after));

  // Without the upper bits, only the low bits of a held count are compared: with 4 LSB bits the
  // mask is 15, and a held count of 35 matches the value 3.
  uint32_t lsb_mask = (uint32_t{1} << slice.sps->log2_max_poc_lsb) - 1;
  for (const auto& ref : slice.long_term) {
    std::optional<size_t> slot;
    if (ref.msb_present) {
      // With the upper bits present, the value is an offset from the current count, as for
      // short-term entries.
      int64_t wanted = int64_t{poc} + ref.value;
      slot = find_slot(slots, [&](int32_t p) { return p == wanted; });
    } else {
      slot = find_slot(slots, [&](int32_t p) {
        return int64_t(static_cast<uint32_t>(p) & lsb_mask) == ref.value;
      });
    }
    if (!slot) {
      if (ref.used)
        return tarvi::fail(MISSING);
      continue;
    }
    chosen[*slot] = true;
    lists.long_term.push_back(*slot);
    if (ref.used)
      lists.lt_curr.push_back(*slot);
  }
  // Slots change only here, after the last check that can fail, so an error can't leave half of
  // them freed.
  for (size_t i = 0; i < slots.size(); ++i)
    if (!chosen[i])
      slots[i].state = 0;
  return lists;
}

} // namespace tarvi_screen::decoder
