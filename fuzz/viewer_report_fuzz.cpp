#include "common/src/datagram/viewer_report.h"
#include "fuzz/datagram_fuzz.h"

using namespace tarvi_common::datagram;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check_datagram_reader(data, size, read_viewer_report, [](const ViewerReport& r) {
    auto out = write_viewer_report(1, r);
    FUZZ_CHECK(out.size() <= VIEWER_REPORT_MAX_BYTES);
    return out;
  });
  return 0;
}
