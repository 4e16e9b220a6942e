// Opening the sound settings lists the real PulseAudio server's devices on a worker thread and
// shows them once they arrive, keeping a chosen device that is not connected.
#include "tests/client/app_fixture.h"
#include "tests/platform/pulse_server.h"

#include <QCoreApplication>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

tarvi_client::app::Settings chosen_gone() {
  tarvi_client::app::Settings s;
  s.audio.speakers = "pulse:tarvi_unplugged_speakers";
  return s;
}

class DeviceRefresh : public tarvi_test::AppFixture {
protected:
  DeviceRefresh() : AppFixture(chosen_gone()) {}
};

TEST_F(DeviceRefresh, ShowsTheServersDevicesAndTheChosenOneNotConnected) {
  ASSERT_TRUE(tarvi_test::ensure_pulse_server());
  tarvi_test::NullSink sink("tarvi_refresh", 48000, 2);
  ASSERT_TRUE(sink.ok());
  window.refresh_devices();
  QStringList speakers;
  for (int i = 0; i < 500; ++i) {
    QCoreApplication::processEvents();
    speakers = window.speakers().value("names").toStringList();
    if (speakers.contains(QString::fromStdString(sink.name())))
      break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(speakers.contains(QString::fromStdString(sink.name())));
  EXPECT_EQ(speakers.front(), "The system's choice");
  EXPECT_EQ(speakers.back(), "The one you chose (not connected)");
  EXPECT_EQ(window.speakers().value("current").toInt(), speakers.size() - 1);
  const QStringList microphones = window.microphones().value("names").toStringList();
  EXPECT_FALSE(microphones.filter(QString::fromStdString(sink.name())).isEmpty()); // its monitor
  const auto& ids = state().microphone_ids;
  EXPECT_NE(std::find(ids.begin(), ids.end(), "pulse:" + sink.monitor()), ids.end());
}

} // namespace
