// The PulseAudio device layer against a real server with null sinks.
#include "platform/src/audio/devices.h"
#include "platform/src/audio/stream.h"
#include "tests/platform/pulse_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tarvi::audio;
using namespace std::chrono_literals;

namespace {

class AudioStreamTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(tarvi_test::ensure_pulse_server()); }

  static std::optional<Device> find(const std::string& name, bool input) {
    auto devices = list_devices();
    if (!devices)
      return std::nullopt;
    for (const Device& d : *devices)
      if (d.name == name && d.input == input)
        return d;
    return std::nullopt;
  }
};

TEST_F(AudioStreamTest, ListsSinksAndMonitorsWithTheirFormats) {
  tarvi_test::NullSink sink("tarvi_list", 44100, 1);
  ASSERT_TRUE(sink.ok());
  auto out = find(sink.name(), false);
  auto in = find(sink.monitor(), true);
  ASSERT_TRUE(out && in);
  EXPECT_EQ(out->format.rate, 44100u);
  EXPECT_EQ(out->format.channels, 1u);
  EXPECT_EQ(in->format.rate, 44100u);
  EXPECT_EQ(out->description, sink.name());

  auto def = default_device(false);
  ASSERT_TRUE(def);
  ASSERT_TRUE(def->has_value());
  EXPECT_FALSE((*def)->input);
}

TEST_F(AudioStreamTest, WhatIsPlayedIntoASinkIsCapturedFromItsMonitor) {
  tarvi_test::NullSink sink("tarvi_loop", 48000, 2);
  ASSERT_TRUE(sink.ok());
  auto out = find(sink.name(), false);
  auto in = find(sink.monitor(), true);
  ASSERT_TRUE(out && in);

  std::size_t phase = 0;
  auto playback = open_playback(
      *out, {2, 48000},
      [&](std::span<float> buf) {
        EXPECT_EQ(buf.size(), 960u); // 10 ms of two channels
        for (std::size_t i = 0; i < buf.size() / 2; ++i, ++phase) {
          float v = 0.5f * static_cast<float>(std::sin(2 * M_PI * 1000.0 * phase / 48000.0));
          buf[2 * i] = v; // left carries the tone
          buf[2 * i + 1] = 0;
        }
      },
      [](const StreamError&) {});
  ASSERT_TRUE(playback) << playback.error().text();

  std::mutex m;
  std::vector<float> left, right;
  std::atomic<int> periods{0};
  auto capture = open_capture(
      *in, {2, 48000},
      [&](std::span<const float> buf) {
        EXPECT_EQ(buf.size(), 960u); // 10 ms of two channels
        std::lock_guard lock(m);
        for (std::size_t i = 0; i + 1 < buf.size(); i += 2) {
          left.push_back(buf[i]);
          right.push_back(buf[i + 1]);
        }
        ++periods;
      },
      [](const StreamError&) {});
  ASSERT_TRUE(capture) << capture.error().text();
  for (int i = 0; i < 300 && periods < 50; ++i)
    std::this_thread::sleep_for(10ms);
  capture = Stream();
  playback = Stream();

  std::lock_guard lock(m);
  ASSERT_GE(left.size(), 24000u);
  // Skip the start, where the monitor may still be silent; the tone's RMS is 0.5/sqrt(2).
  double l = 0, r = 0;
  std::size_t n = 0;
  for (std::size_t i = left.size() / 2; i < left.size(); ++i, ++n) {
    l += left[i] * left[i];
    r += right[i] * right[i];
  }
  EXPECT_NEAR(std::sqrt(l / n), 0.3536, 0.02);
  EXPECT_LT(std::sqrt(r / n), 0.001);
}

TEST_F(AudioStreamTest, RefusesWhatTheDeviceCannotDo) {
  tarvi_test::NullSink sink("tarvi_refuse", 44100, 2);
  ASSERT_TRUE(sink.ok());
  auto out = find(sink.name(), false);
  auto in = find(sink.monitor(), true);
  ASSERT_TRUE(out && in);
  auto nothing = [](std::span<const float>) {};
  auto silence = [](std::span<float>) {};
  auto ignore = [](const StreamError&) {};

  auto wrong_rate = open_capture(*in, {2, 48000}, nothing, ignore);
  ASSERT_FALSE(wrong_rate);
  EXPECT_EQ(wrong_rate.error().kind, StreamErrorKind::ConfigurationNotSupported);
  EXPECT_EQ(wrong_rate.error().text(),
            "The requested stream configuration is not supported by the device.");
  EXPECT_TRUE(open_capture(*in, {2, 44100}, nothing, ignore));
  for (auto period : {0ms, 15ms, 110ms}) {
    auto odd_period = open_capture(*in, {2, 44100}, nothing, ignore, period);
    ASSERT_FALSE(odd_period) << period.count();
    EXPECT_EQ(odd_period.error().kind, StreamErrorKind::InvalidArgument);
  }

  auto output_on_input = open_playback(*in, {2, 48000}, silence, ignore);
  ASSERT_FALSE(output_on_input);
  EXPECT_EQ(output_on_input.error().text(), "Device does not support output");
  auto input_on_output = open_capture(*out, {2, 44100}, nothing, ignore);
  ASSERT_FALSE(input_on_output);
  EXPECT_EQ(input_on_output.error().text(), "Device does not support input");

  Device gone = *out;
  gone.name = "tarvi_no_such_sink";
  auto missing = open_playback(gone, {2, 48000}, silence, ignore);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, StreamErrorKind::DeviceNotAvailable);
}

TEST_F(AudioStreamTest, AnUnpluggedDeviceFailsItsRunningStreams) {
  tarvi_test::NullSink sink("tarvi_unplug", 48000, 1);
  ASSERT_TRUE(sink.ok());
  auto out = find(sink.name(), false);
  auto in = find(sink.monitor(), true);
  ASSERT_TRUE(out && in);
  std::mutex m;
  std::vector<StreamErrorKind> play_errors, capture_errors;
  std::atomic<int> after_failure{0};
  std::atomic<bool> play_failed{false};
  auto playback = open_playback(
      *out, {1, 48000},
      [&](std::span<float>) {
        if (play_failed)
          ++after_failure;
      },
      [&](const StreamError& e) {
        std::lock_guard lock(m);
        if (e.kind != StreamErrorKind::BufferUnderrunOrOverrun) {
          play_errors.push_back(e.kind);
          play_failed = true;
        }
      });
  auto capture = open_capture(
      *in, {1, 48000}, [](std::span<const float>) {},
      [&](const StreamError& e) {
        std::lock_guard lock(m);
        if (e.kind != StreamErrorKind::BufferUnderrunOrOverrun)
          capture_errors.push_back(e.kind);
      });
  ASSERT_TRUE(playback && capture);
  std::this_thread::sleep_for(100ms);
  sink.unload();
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard lock(m);
      if (!play_errors.empty() && !capture_errors.empty())
        break;
    }
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(50ms);
  std::lock_guard lock(m);
  // Each stream fails once, as gone, instead of moving on to another device.
  EXPECT_EQ(play_errors, std::vector<StreamErrorKind>{StreamErrorKind::DeviceNotAvailable});
  EXPECT_EQ(capture_errors, std::vector<StreamErrorKind>{StreamErrorKind::DeviceNotAvailable});
  EXPECT_EQ(after_failure, 0);
}

// A playback callback that stalls (a loaded machine) empties the server's short queue: the
// underrun is reported, the queue grows, and the stream plays on.
TEST_F(AudioStreamTest, AStalledPlaybackReportsTheUnderrunAndPlaysOn) {
  tarvi_test::NullSink sink("tarvi_stall", 48000, 1);
  ASSERT_TRUE(sink.ok());
  auto out = find(sink.name(), false);
  auto in = find(sink.monitor(), true);
  ASSERT_TRUE(out && in);
  std::atomic<int> periods{0}, underruns{0}, other_errors{0};
  std::atomic<int> loud_after_stall{0};
  auto playback = open_playback(
      *out, {1, 48000},
      [&](std::span<float> buf) {
        std::fill(buf.begin(), buf.end(), 0.25f);
        if (++periods == 20)
          std::this_thread::sleep_for(120ms);
      },
      [&](const StreamError& e) {
        ++(e.kind == StreamErrorKind::BufferUnderrunOrOverrun ? underruns : other_errors);
      });
  ASSERT_TRUE(playback) << playback.error().text();
  for (int i = 0; i < 300 && underruns == 0; ++i)
    std::this_thread::sleep_for(10ms);
  auto capture = open_capture(
      *in, {1, 48000},
      [&](std::span<const float> buf) {
        if (std::all_of(buf.begin(), buf.end(), [](float x) { return std::abs(x - 0.25f) < 1e-3; }))
          ++loud_after_stall;
      },
      [](const StreamError&) {});
  ASSERT_TRUE(capture) << capture.error().text();
  for (int i = 0; i < 300 && loud_after_stall < 20; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_GE(underruns, 1);
  EXPECT_EQ(other_errors, 0);
  EXPECT_GE(loud_after_stall, 20);
}

// A playback stream let rest is asked for nothing more and reports no underrun; woken from
// another thread, it plays what it is given next.
TEST_F(AudioStreamTest, ARestingPlaybackIsAskedForNothingUntilWoken) {
  tarvi_test::NullSink sink("tarvi_rest", 48000, 1);
  ASSERT_TRUE(sink.ok());
  auto out = find(sink.name(), false);
  auto in = find(sink.monitor(), true);
  ASSERT_TRUE(out && in);
  auto rest = std::make_shared<PlaybackRest>();
  std::atomic<int> periods{0}, errors{0}, loud_heard{0};
  std::atomic<bool> loud{false};
  auto playback = open_playback(
      *out, {1, 48000},
      [&](std::span<float> buf) {
        if (loud)
          std::fill(buf.begin(), buf.end(), 0.25f);
        else if (++periods == 10)
          rest->rest();
      },
      [&](const StreamError&) { ++errors; }, rest);
  ASSERT_TRUE(playback) << playback.error().text();
  rest->wake(); // not resting: changes nothing
  for (int i = 0; i < 300 && periods < 10; ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(periods, 10);
  EXPECT_TRUE(rest->resting());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(periods, 10);

  auto capture = open_capture(
      *in, {1, 48000},
      [&](std::span<const float> buf) {
        if (std::all_of(buf.begin(), buf.end(), [](float x) { return std::abs(x - 0.25f) < 1e-3; }))
          ++loud_heard;
      },
      [](const StreamError&) {});
  ASSERT_TRUE(capture) << capture.error().text();
  loud = true;
  rest->wake();
  EXPECT_FALSE(rest->resting());
  for (int i = 0; i < 300 && loud_heard < 10; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_GE(loud_heard, 10);
  EXPECT_EQ(errors, 0);
}

// The times a thread of this process gave up the processor: each is one wake-up.
long voluntary_switches(long tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("voluntary_ctxt_switches:"))
      return std::stol(line.substr(line.find(':') + 1));
  return -1;
}

// A capture of 20 ms periods from `in`, up to its 60th period: the periods it got, those not of
// 20 ms, its fragments, and its thread's wake-ups from the 10th period to the 60th (-1 when it
// did not get that far).
struct CaptureWakeUps {
  int periods = 0, wrong_size = 0;
  std::uint32_t fragment_frames = 0;
  long wake_ups = -1;
};

CaptureWakeUps count_capture_wake_ups(const Device& in) {
  std::atomic<int> periods{0}, wrong_size{0};
  std::atomic<long> tid{0}, switches_at_10{-1}, switches_at_60{-1};
  auto capture = open_capture(
      in, {1, 48000},
      [&](std::span<const float> buf) {
        if (buf.size() != 960)
          ++wrong_size;
        const int n = ++periods;
        if (n == 1)
          tid = ::syscall(SYS_gettid);
        if (n == 10)
          switches_at_10 = voluntary_switches(tid);
        if (n == 60)
          switches_at_60 = voluntary_switches(tid);
      },
      [](const StreamError&) {}, 20ms);
  if (!capture) {
    ADD_FAILURE() << capture.error().text();
    return {};
  }
  for (int i = 0; i < 500 && periods < 60; ++i)
    std::this_thread::sleep_for(10ms);
  CaptureWakeUps counted{periods, wrong_size, capture->fragment_frames()};
  if (switches_at_10 >= 0 && switches_at_60 >= 0)
    counted.wake_ups = switches_at_60 - switches_at_10;
  return counted;
}

// Periods of 20 ms on a null sink's monitor, which sends whole periods from the recording's
// start: the thread wakes once a period, and the server keeps to the fragment asked for.
TEST_F(AudioStreamTest, ACaptureOfLongerPeriodsWakesOnceAPeriod) {
  tarvi_test::NullSink sink("tarvi_frag", 48000, 1);
  ASSERT_TRUE(sink.ok());
  auto in = find(sink.monitor(), true);
  ASSERT_TRUE(in);
  const CaptureWakeUps counted = count_capture_wake_ups(*in);
  ASSERT_GE(counted.periods, 60);
  EXPECT_EQ(counted.wrong_size, 0);
  EXPECT_EQ(counted.fragment_frames, 960u);
  ASSERT_GE(counted.wake_ups, 0);
  // 50 periods: 50 wake-ups, where 10 ms fragments would take 100.
  EXPECT_LE(counted.wake_ups, 65);
}

// A resting playback stream no longer holds its sink to the shortest blocks: the sink's
// monitor, taken as a microphone of 20 ms periods, still wakes about once a period, where the
// half-millisecond blocks of a null sink kept short would wake it two thousand times a second.
TEST_F(AudioStreamTest, ARestingPlaybackLetsItsSinksMonitorWakeOnceAPeriod) {
  tarvi_test::NullSink sink("tarvi_quiet", 48000, 1);
  ASSERT_TRUE(sink.ok());
  auto out = find(sink.name(), false);
  auto in = find(sink.monitor(), true);
  ASSERT_TRUE(out && in);
  auto rest = std::make_shared<PlaybackRest>();
  std::atomic<int> played{0};
  auto playback = open_playback(
      *out, {1, 48000},
      [&](std::span<float>) {
        if (++played == 10)
          rest->rest();
      },
      [](const StreamError&) {}, rest);
  ASSERT_TRUE(playback) << playback.error().text();
  for (int i = 0; i < 300 && !rest->resting(); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(rest->resting());

  const CaptureWakeUps counted = count_capture_wake_ups(*in);
  ASSERT_GE(counted.periods, 60);
  ASSERT_GE(counted.wake_ups, 0);
  // 50 periods in a second: 50 wake-ups at 20 ms fragments, 100 at 10 ms.
  EXPECT_LE(counted.wake_ups, 120);
}

// A device whose fragments end elsewhere would make each 20 ms period wait for up to 20 ms of
// the next one: the stream asks for 10 ms fragments instead, and its periods stay whole.
TEST_F(AudioStreamTest, ACaptureTakesShortFragmentsWhereLongOnesWouldMakePeriodsWait) {
  tarvi_test::NullSource source("tarvi_drift");
  ASSERT_TRUE(source.ok());
  auto in = find(source.name(), true);
  ASSERT_TRUE(in);
  std::atomic<int> periods{0}, wrong_size{0};
  auto capture = open_capture(
      *in, {1, 48000},
      [&](std::span<const float> buf) {
        if (buf.size() != 960)
          ++wrong_size;
        ++periods;
      },
      [](const StreamError&) {}, 20ms);
  ASSERT_TRUE(capture) << capture.error().text();
  EXPECT_EQ(capture->fragment_frames(), 960u);
  for (int i = 0; i < 500 && capture->fragment_frames() != 480u; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(capture->fragment_frames(), 480u);
  const int before = periods;
  for (int i = 0; i < 300 && periods < before + 10; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_GE(periods, before + 10);
  EXPECT_EQ(wrong_size, 0);
}

TEST(AudioErrorText, KindsWithoutTextShowTheirDescription) {
  EXPECT_EQ((StreamError{StreamErrorKind::BufferUnderrunOrOverrun, std::nullopt}.text()),
            "A buffer underrun or overrun occurred.");
  EXPECT_EQ((StreamError{StreamErrorKind::Other, std::nullopt}.text()), "An error occurred.");
  EXPECT_EQ((StreamError{StreamErrorKind::Other, "own words"}.text()), "own words");
}

} // namespace
