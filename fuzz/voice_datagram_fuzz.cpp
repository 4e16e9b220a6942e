#include "common/src/datagram/voice_datagram.h"
#include "fuzz/datagram_fuzz.h"

using namespace tarvi_common::datagram;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check_datagram_reader(data, size, read_voice_datagram, [](const VoiceDatagram& v) {
    return *write_voice_datagram(v.packet, v.sequence, v.last_of_burst, v.held_back, v.peer);
  });
  return 0;
}
