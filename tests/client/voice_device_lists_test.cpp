// The device lists of the sound settings.
#include "client/src/voice/device_lists.h"
#include "tests/client/voice_fake_audio.h"

#include <gtest/gtest.h>

using namespace tarvi_client::voice;
using voice_test::FakeAudio;

namespace {

TEST(VoiceDeviceLists, ListsEachDirectionWithPulseIdentifiers) {
  FakeAudio audio;
  audio.list = {FakeAudio::device("sink_1", false), FakeAudio::device("mic_1", true),
                FakeAudio::device("sink_1.monitor", true), FakeAudio::device("sink_2", false)};
  audio.list[3].description = ""; // a device without a name is not offered
  DeviceLists lists = run_device_listing(audio);
  EXPECT_EQ(lists.microphones,
            (std::vector<DeviceInfo>{{"pulse:mic_1", "Fake"}, {"pulse:sink_1.monitor", "Fake"}}));
  EXPECT_EQ(lists.speakers, (std::vector<DeviceInfo>{{"pulse:sink_1", "Fake"}}));
}

TEST(VoiceDeviceLists, ChoicesMarkTheChosenDeviceOrOneNotConnected) {
  const std::vector<DeviceInfo> three{{"pulse:a", "Same"}, {"pulse:b", "Same"}, {"pulse:c", "C"}};
  struct Case {
    const char* name;
    std::optional<std::string> chosen;
    int current;
    std::size_t entries;
  };
  const Case cases[] = {
      {"the system's choice", std::nullopt, 0, 4},
      {"the third device", "pulse:c", 3, 4},
      {"same names told apart by id", "pulse:b", 2, 4},
      {"unplugged", "pulse:gone", 4, 5},
  };
  for (const Case& k : cases) {
    std::vector<DeviceInfo> devices = three;
    DeviceChoices c = device_choices(devices, k.chosen);
    EXPECT_EQ(c.current, k.current) << k.name;
    ASSERT_EQ(c.texts.size(), k.entries) << k.name;
    EXPECT_EQ(c.texts[0], "The system's choice");
  }
  std::vector<DeviceInfo> devices = three;
  DeviceChoices c = device_choices(devices, std::string("pulse:gone"));
  EXPECT_EQ(c.texts.back(), "The one you chose (not connected)");
  EXPECT_EQ(devices.back().id, "pulse:gone"); // choosing it keeps the identifier
}

} // namespace
