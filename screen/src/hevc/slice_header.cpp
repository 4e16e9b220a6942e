/*
 * Reads the first slice segment header of a picture up to its reference lists, and checks that
 * later slices belong to the same picture. The header names a PPS, which names an SPS; both are
 * looked up in the tables and checked against each other before any field that depends on them is
 * read. Reference sets are then parsed or copied from the SPS, and their totals are held to what
 * the decoder has room for. Slice data itself isn't touched.
 */
#include "screen/src/hevc/slice_header.h"

#include "screen/src/hevc/nal_units.h"

#include <algorithm>
#include <numeric>

namespace tarvi_screen::hevc {

namespace {

// The decoder's picture parameters have room for 15 references, each current list for 8.
constexpr size_t MAX_REFERENCES = 15;
// Counts only entries marked as used by the current picture.
constexpr size_t MAX_CURRENT = 8;

// Uniform tiles need no more than one CTB per column and row; explicit ones must also leave
// something for the last.
bool tiles_fit(const PictureParameters& p, const SequenceParameters& s) {
  uint32_t columns = s.width_in_ctbs(), rows = s.height_in_ctbs();
  if (p.tile_columns_minus1 >= columns || p.tile_rows_minus1 >= rows)
    return false;
  auto* sizes = std::get_if<ExplicitTiles>(&p.tiles);
  if (!sizes)
    return true;
  // The listed columns and rows leave at least one CTB for the last.
  auto total = [](const std::vector<uint16_t>& minus1) {
    return std::accumulate(minus1.begin(), minus1.end(), uint32_t{0},
                           [](uint32_t sum, uint16_t v) { return sum + v + 1u; });
  };
  // On a picture 30 CTBs wide, listed widths coded 9 and 9 make 20 and leave 10 for the last
  // column; coded 14 and 14 make 30 and fail.
  return total(sizes->column_widths_minus1) < columns && total(sizes->row_heights_minus1) < rows;
}

// The PPS parser can't do this, as it never sees an SPS. It runs for each picture's first slice,
// so replacing either set is covered.
tarvi::Result<void> check_pairing(const PictureParameters& p, const SequenceParameters& s) {
  if (!tiles_fit(p, s))
    return tarvi::fail("its tiles don't fit the picture");
  bool depth_fits =
      !p.diff_cu_qp_delta_depth || *p.diff_cu_qp_delta_depth <= s.log2_diff_max_min_cb;
  if (!depth_fits || p.log2_parallel_merge_level_minus2 + 2u > s.ctb_log2())
    return tarvi::fail("the picture's parameters don't fit the sequence's");
  return {};
}

tarvi::Result<void> read_short_term(BitReader& r, const SequenceParameters& sps, SliceHeader& h) {
  TRY(from_sps, r.read_flag());
  const auto& sets = sps.reference_sets;
  if (!from_sps) {
    // The difference in position gives the bits the set takes in the payload, emulation-prevention
    // bytes not counted. It's recorded only for a set coded in the header; a set picked from the
    // SPS leaves 0.
    uint64_t start = r.position();
    TRY(parsed, parse_reference_set(r, sets, true));
    h.short_term = std::move(parsed.set);
    h.short_term_bits = static_cast<uint16_t>(r.position() - start);
    h.reference_set_deltas = parsed.reference_set_deltas;
    return {};
  }
  if (sets.empty())
    return tarvi::fail("it refers to references that aren't there");
  // With a single set the index takes no bits.
  TRY(idx, r.read_bits(index_bits(sets.size())));
  if (idx >= sets.size())
    return tarvi::fail("there are no such references");
  h.short_term = sets[idx];
  return {};
}

tarvi::Result<void> check_reference_counts(const SliceHeader& h) {
  auto used = [](const auto& list) {
    return static_cast<size_t>(std::ranges::count_if(list, [](const auto& e) { return e.used; }));
  };
  // Entries kept only for later pictures take room too, so the total counts them all.
  size_t total = h.short_term.size() + h.long_term.size();
  if (total > MAX_REFERENCES || used(h.short_term.negative) > MAX_CURRENT ||
      used(h.short_term.positive) > MAX_CURRENT || used(h.long_term) > MAX_CURRENT)
    return tarvi::fail("too many references");
  return {};
}

} // namespace

tarvi::Result<SliceHeader> parse_slice_header(std::span<const uint8_t> unit,
                                              const SequenceTable& sps_table,
                                              const PictureTable& pps_table) {
  // The unit must not be empty; `next_nal_unit` returns none shorter than 3 bytes.
  uint8_t type = nal_unit_type(unit);
  BitReader r(unit, SLICE_HEADER_LIMIT);
  SliceHeader h;
  h.irap = is_irap(type);
  h.idr = is_idr(type);
  TRY(first, r.read_flag());
  if (!first)
    return tarvi::fail("the picture has no start");
  if (h.irap)
    r.skip(1); // no_output_of_prior_pics_flag
  TRY(pps_id, r.read_ue(63));
  // A reference on purpose: `h.pps` will point at the table's entry, and a copy would be gone on
  // return.
  const auto& pps = pps_table[pps_id];
  // The PPS has to be tested first, because its `sps_id` is read right after.
  if (!pps || !sps_table[pps->sps_id])
    return tarvi::fail("parameters are missing");
  const SequenceParameters& sps = *sps_table[pps->sps_id];
  TRY_VOID(check_pairing(*pps, sps));
  h.sps = &sps;
  h.pps = &*pps;
  h.pps_id = static_cast<uint8_t>(pps_id);

  r.skip(pps->extra_slice_header_bits);
  // Read only to reach the fields behind it.
  TRY(slice_type, r.read_ue(2));
  (void)slice_type;
  if (pps->output_flag_present)
    r.skip(1);
  // An IDR picture codes no order count and no references, so `poc_lsb` stays 0 and the lists stay
  // empty.
  if (h.idr)
    return h;
  TRY(poc_lsb, r.read_bits(sps.log2_max_poc_lsb));
  h.poc_lsb = poc_lsb;
  TRY_VOID(read_short_term(r, sps, h));
  if (sps.long_term) {
    TRY(long_term, parse_long_term_references(r, sps, poc_lsb));
    h.long_term = std::move(long_term);
  }
  TRY_VOID(check_reference_counts(h));
  return h;
}

// Reads just enough to compare the PPS id with the first slice's; the remaining fields aren't
// compared.
tarvi::Result<void> check_later_slice(std::span<const uint8_t> unit, const SliceHeader& first) {
  // Two flags and a PPS id of at most 13 bits, with room for emulation-prevention bytes.
  BitReader r(unit, 8);
  TRY(starts, r.read_flag());
  if (starts)
    return tarvi::fail("the picture starts twice");
  if (is_irap(nal_unit_type(unit)))
    r.skip(1);
  TRY(pps_id, r.read_ue(63));
  if (pps_id != first.pps_id)
    return tarvi::fail("its slices name different parameters");
  return {};
}

} // namespace tarvi_screen::hevc
