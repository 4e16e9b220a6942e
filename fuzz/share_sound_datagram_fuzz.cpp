#include "common/src/datagram/share_sound_datagram.h"
#include "fuzz/datagram_fuzz.h"

using namespace tarvi_common::datagram;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check_datagram_reader(data, size, read_share_sound_datagram, [](const ShareSoundDatagram& d) {
    return *write_share_sound_datagram(d.peer, d.sequence, d.current, d.previous);
  });
  return 0;
}
