#include "common/src/datagram/shard_header.h"
#include "fuzz/datagram_fuzz.h"

using namespace tarvi_common::datagram;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check_datagram_reader(data, size, read_shard_header, [](const ShardHeader& h) {
    std::vector<uint8_t> out;
    write_shard_header(out, h);
    return out;
  });
  return 0;
}
