// The device lists of the sound settings.
#include "client/src/voice/device_lists.h"
#include "tests/client/voice_fake_audio.h"

#include <gtest/gtest.h>

using namespace tarvi_client::voice;
using voice_test::FakeAudio;

namespace {

// FakeAudio::device marks inputs with its second argument, and the expectations show the listing
// splits on that flag: the monitor of a sink is an input, so it lands among the microphones, after
// mic_1 as in the source list.
TEST(VoiceDeviceLists, ListsEachDirectionWithPulseIdentifiers) {
  FakeAudio audio;
  audio.list = {FakeAudio::device("sink_1", false), FakeAudio::device("mic_1", true),
                FakeAudio::device("sink_1.monitor", true), FakeAudio::device("sink_2", false)};
  audio.list[3].description = ""; // a device without a name is not offered
  auto lists = run_device_listing(audio);
  ASSERT_EQ(lists.microphones.size(), 2u);
  EXPECT_EQ(lists.microphones[0].id, "pulse:mic_1");
  EXPECT_EQ(lists.microphones[1].id, "pulse:sink_1.monitor");
  ASSERT_EQ(lists.speakers.size(), 1u);
  EXPECT_EQ(lists.speakers[0].id, "pulse:sink_1");
  // The shown name comes from the device's description, not from its identifier.
  EXPECT_EQ(lists.speakers[0].name, "Fake");
}

} // namespace
