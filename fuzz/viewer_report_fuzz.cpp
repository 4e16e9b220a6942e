/*
 * Tests the viewer report in both directions: a report read from arbitrary bytes, and one built
 * field by field from the fuzzer's values, must each survive being written and read again.
 */
#include "common/src/datagram/viewer_report.h"
#include "fuzz/datagram_fuzz.h"

using namespace tarvi_common::datagram;

namespace {

std::vector<uint8_t> rewrite(const ViewerReport& r) {
  auto out = write_viewer_report(1, r);
  FUZZ_CHECK(out.size() <= VIEWER_REPORT_MAX_BYTES);
  return out;
}

// Compares the loss by its bits, since a NaN is unequal to itself, then clears it in copies so
// that the plain comparison covers the other fields.
bool same(const ViewerReport& a, const ViewerReport& b) {
  ViewerReport a2 = a, b2 = b;
  if (a.loss.has_value() != b.loss.has_value() || (a.loss && !same_bits(*a.loss, *b.loss)))
    return false;
  a2.loss.reset();
  b2.loss.reset();
  return a2 == b2;
}

// The value is drawn before the choice to keep it, so an absent field uses up input too.
template <typename T> std::optional<T> maybe(FuzzedDataProvider& fdp, T value) {
  return fdp.ConsumeBool() ? std::optional<T>(value) : std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto input = exact_copy(data, size);
  if (auto value = read_viewer_report(input)) {
    auto again = read_viewer_report(rewrite(*value));
    FUZZ_CHECK(again && same(*again, *value));
  }

  FuzzedDataProvider fdp(data, size);
  ViewerReport made;
  made.sharer = fdp.ConsumeIntegral<uint16_t>();
  made.layer = fdp.ConsumeIntegral<uint8_t>();
  made.wants_key = fdp.ConsumeBool();
  made.missing =
      maybe(fdp, U32Pair{fdp.ConsumeIntegral<uint32_t>(), fdp.ConsumeIntegral<uint32_t>()});
  made.newest = maybe(fdp, fdp.ConsumeIntegral<uint32_t>());
  // Built from raw bits so that NaNs, infinities and negative values can turn up as well.
  uint32_t loss_bits = fdp.ConsumeIntegral<uint32_t>();
  float loss;
  std::memcpy(&loss, &loss_bits, sizeof loss);
  made.loss = maybe(fdp, loss);
  made.delay_rate =
      maybe(fdp, U32Pair{fdp.ConsumeIntegral<uint32_t>(), fdp.ConsumeIntegral<uint32_t>()});
  auto read = read_viewer_report(rewrite(made));
  FUZZ_CHECK(read && same(*read, made));
  return 0;
}
