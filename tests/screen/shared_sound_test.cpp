// The shared sound: what a real sound server plays is recorded for a screen (everything but our
// own process tree) and for a window (its program's tree alone), measured with a Goertzel
// filter; and the retries after a failure, on a fake clock.
#include "platform/src/log.h"
#include "screen/src/sound/shared_sound.h"
#include "tests/platform/pulse_server.h"
#include "tests/support/plain_window.h"
#include "tests/support/x_display.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <mutex>
#include <pulse/simple.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sstream>
#include <thread>

namespace tarvi_screen::sound {
namespace {

using namespace std::chrono_literals;

std::ostringstream& log_lines() {
  static std::ostringstream lines;
  static bool installed = [] {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines);
    return bool(tarvi::log::install(*tarvi::log::Filter::parse("info"), sink));
  }();
  (void)installed;
  return lines;
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

TEST(SharedSoundRetries, WarnsOnceAndTriesAgainEverySecond) {
  auto& lines = log_lines();
  lines.str("");
  std::atomic<bool> stop{false};
  int opens = 0;
  std::vector<std::chrono::milliseconds> sleeps;
  SoundParts parts;
  parts.window_pid = [](uint64_t) -> std::expected<uint32_t, NoProgram> {
    return std::unexpected(NoProgram::Unreachable);
  };
  parts.open = [&](tarvi::audio::SinkInputChooser) -> tarvi::Result<tarvi::audio::MonitorStreams> {
    ++opens;
    return tarvi::fail("Connection refused");
  };
  parts.sleep = [&](std::chrono::milliseconds ms) {
    sleeps.push_back(ms);
    if (sleeps.size() == 4)
      stop = true; // set while pausing: the pause ends and no attempt follows
  };
  parts.now = [] { return std::chrono::steady_clock::time_point{}; };
  run_shared_sound(
      {capture::CaptureSource::Kind::Screen, 1}, [](auto) {}, stop, parts);
  EXPECT_EQ(opens, 4);
  EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>(4, 1000ms));
  tarvi::log::flush();
  EXPECT_EQ(count(lines.str(), "can't record sound, trying again: opening the capture: "
                               "Connection refused"),
            1)
      << lines.str();

  // A shared window whose X server can't be asked: its own text, no opening, and the same
  // retries.
  stop = false;
  sleeps.clear();
  opens = 0;
  run_shared_sound(
      {capture::CaptureSource::Kind::Window, 5}, [](auto) {}, stop, parts);
  EXPECT_EQ(opens, 0);
  EXPECT_EQ(sleeps.size(), 4u);
  tarvi::log::flush();
  EXPECT_EQ(count(lines.str(), "can't record sound, trying again: the X server can't be asked "
                               "about the window"),
            1);

  // A window that has gone, or names no program, stays so: said once, and never tried again.
  for (auto [why, text] : {std::pair{NoProgram::Gone, "the window is gone"},
                           std::pair{NoProgram::Unnamed, "no program is known for the window"}}) {
    stop = false;
    sleeps.clear();
    parts.window_pid = [why](uint64_t) -> std::expected<uint32_t, NoProgram> {
      return std::unexpected(why);
    };
    run_shared_sound(
        {capture::CaptureSource::Kind::Window, 5}, [](auto) {}, stop, parts);
    EXPECT_EQ(opens, 0);
    EXPECT_TRUE(sleeps.empty()) << text;
    tarvi::log::flush();
    EXPECT_EQ(count(lines.str(), std::string("can't record sound: ") + text), 1) << lines.str();
  }
}

// A real window that names no program, as ImageMagick's display leaves its own: the thread
// says so once and ends, however long the share runs.
TEST(SharedSoundRetries, AWindowWithoutAProgramEndsTheThreadAtOnce) {
  auto display = tarvi_test::XDisplay::start(320, 240);
  if (!display)
    GTEST_SKIP() << "no Xvfb";
  display->use();
  tarvi_test::PlainWindow window(display->name().toStdString(), "Plain", 200, 150);
  ASSERT_TRUE(window.ok());
  auto& lines = log_lines();
  lines.str("");
  std::atomic<bool> stop{false};
  int sleeps = 0;
  SoundParts parts = real_sound_parts();
  parts.sleep = [&](std::chrono::milliseconds) {
    if (++sleeps == 3)
      stop = true;
  };
  run_shared_sound(
      {capture::CaptureSource::Kind::Window, window.id()}, [](auto) {}, stop, parts);
  EXPECT_EQ(sleeps, 0);
  tarvi::log::flush();
  EXPECT_EQ(count(lines.str(), "can't record sound: no program is known for the window"), 1)
      << lines.str();
  EXPECT_EQ(count(lines.str(), "the window is gone"), 0) << lines.str();
}

// The power of one frequency in the left channel.
double goertzel(const std::vector<float>& interleaved, double hz) {
  const double w = 2 * M_PI * hz / 48000, c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  const size_t n = interleaved.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    const double s = interleaved[i * 2] + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return (s1 * s1 + s2 * s2 - c * s1 * s2) / double(n * n);
}

class SharedSoundRecording : public ::testing::Test {
protected:
  void SetUp() override {
    if (!tarvi_test::ensure_pulse_server())
      GTEST_SKIP() << "no PulseAudio server";
    display_ = tarvi_test::XDisplay::start(320, 240);
    if (!display_)
      GTEST_SKIP() << "no Xvfb";
    display_->use();
    sink_ = std::make_unique<tarvi_test::NullSink>("shared_sound", 48000, 2);
    setenv("PULSE_SINK", sink_->name().c_str(), 1);
    // Started apart from this process's tree, as another program would be.
    helper_ = tarvi_test::TestWindows::start_detached(*display_, {"title=Player,w=100,h=100"}, 440);
    ASSERT_TRUE(helper_);
    // This program's own sound, as the voices of a call would be.
    own_ = std::thread([this] {
      pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
      pa_simple* s = pa_simple_new(nullptr, "own voices", PA_STREAM_PLAYBACK, sink_->name().c_str(),
                                   "voices", &spec, nullptr, nullptr, nullptr);
      std::vector<float> block(960);
      for (uint64_t n = 0; s && !done_;) {
        for (size_t i = 0; i < 480; ++i, ++n)
          block[i * 2] = block[i * 2 + 1] = float(0.3 * std::sin(2 * M_PI * 880 * n / 48000.0));
        pa_simple_write(s, block.data(), block.size() * 4, nullptr);
      }
      if (s)
        pa_simple_free(s);
    });
    std::this_thread::sleep_for(300ms);
  }
  void TearDown() override {
    done_ = true;
    if (own_.joinable())
      own_.join();
    helper_.reset();
  }

  // The last second of what the thread records for the source, once that second holds every
  // tone in `heard` (or after 10 s, when it never does): the other programs start their streams
  // in their own time, later on a loaded machine.
  std::vector<float> record(capture::CaptureSource source, std::vector<double> heard) {
    constexpr size_t SECOND = 48000 * 2;
    std::vector<float> got;
    std::mutex m;
    std::atomic<bool> stop{false};
    std::thread t([&] {
      run_shared_sound(
          source,
          [&](std::span<const float> s) {
            std::lock_guard lock(m);
            got.insert(got.end(), s.begin(), s.end());
          },
          stop);
    });
    std::vector<float> last;
    for (const auto until = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(100ms);
      {
        std::lock_guard lock(m);
        if (got.size() < SECOND)
          continue;
        last.assign(got.end() - SECOND, got.end());
      }
      if (std::all_of(heard.begin(), heard.end(),
                      [&](double hz) { return goertzel(last, hz) > 1e-4; }))
        break;
    }
    stop = true;
    t.join();
    return last;
  }

  std::unique_ptr<tarvi_test::XDisplay> display_;
  std::unique_ptr<tarvi_test::NullSink> sink_;
  std::unique_ptr<tarvi_test::TestWindows> helper_;
  std::thread own_;
  std::atomic<bool> done_{false};
};

TEST_F(SharedSoundRecording, AScreenBringsOtherProgramsAndAWindowItsOwnOnly) {
  auto other = tarvi_test::TestWindows::start_detached(*display_, {"title=Other,w=100,h=100"}, 660);
  ASSERT_TRUE(other);
  std::this_thread::sleep_for(300ms);

  const auto screen = record({capture::CaptureSource::Kind::Screen, 1}, {440, 660});
  ASSERT_FALSE(screen.empty());
  EXPECT_GT(goertzel(screen, 440), 100 * goertzel(screen, 880));
  EXPECT_GT(goertzel(screen, 660), 100 * goertzel(screen, 880));
  EXPECT_GT(goertzel(screen, 440), 1e-4);

  const auto window = record({capture::CaptureSource::Kind::Window, helper_->ids()[0]}, {440});
  ASSERT_FALSE(window.empty());
  EXPECT_GT(goertzel(window, 440), 1e-4);
  EXPECT_GT(goertzel(window, 440), 100 * goertzel(window, 660));
  EXPECT_GT(goertzel(window, 440), 100 * goertzel(window, 880));
}

} // namespace
} // namespace tarvi_screen::sound
