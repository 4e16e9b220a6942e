/*
 * Tests the shard header from both ends: arbitrary bytes are read and rewritten, and a header
 * built from the fuzzer's values, written ahead of a payload, must read back equal with the
 * payload intact behind it. The two halves use the same input independently.
 */
#include "common/src/datagram/shard_header.h"
#include "fuzz/datagram_fuzz.h"

using namespace tarvi_common::datagram;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The header is the first 20 bytes; the payload after it is the reassembly's to judge.
  check_fixed_layout(
      exact_copy(data, size), read_shard_header,
      [](const ShardHeader& h) {
        std::vector<uint8_t> out;
        write_shard_header(out, h);
        return out;
      },
      [](std::vector<uint8_t>& d) { d.resize(SHARD_HEADER_BYTES); });

  // Starts over at the same bytes, now taken as field values. Once they run out each integer comes
  // out as zero, so even an empty input makes a whole header.
  FuzzedDataProvider fdp(data, size);
  ShardHeader made;
  made.peer = fdp.ConsumeIntegral<uint16_t>();
  made.layer = fdp.ConsumeIntegral<uint8_t>();
  made.distance = fdp.ConsumeIntegral<uint8_t>();
  made.flags = fdp.ConsumeIntegral<uint8_t>();
  made.index = fdp.ConsumeIntegral<uint16_t>();
  made.originals = fdp.ConsumeIntegral<uint16_t>();
  made.recoveries = fdp.ConsumeIntegral<uint16_t>();
  made.picture = fdp.ConsumeIntegral<uint32_t>();
  made.time = fdp.ConsumeIntegral<uint32_t>();
  const auto payload = fdp.ConsumeRemainingBytes<uint8_t>();
  std::vector<uint8_t> written;
  write_video_datagram(written, made, made.index, payload);
  const auto read = read_shard_header(written);
  FUZZ_CHECK(read && *read == made);
  FUZZ_CHECK(written.size() == SHARD_HEADER_BYTES + payload.size() &&
             std::equal(payload.begin(), payload.end(), written.begin() + SHARD_HEADER_BYTES));
  return 0;
}
