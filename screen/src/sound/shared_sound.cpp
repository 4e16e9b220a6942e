/*
 * Records the sound belonging to a shared source and pushes it in blocks until told to stop. An
 * outer loop starts a recording and, after a failure that may pass, starts it again a second
 * later; the recording itself chooses which programs to hear and then takes as many frames as the
 * clock says have gone by. Clock, sleep, window lookup and capture all come in through SoundParts,
 * which is also how the stop-token variant makes its pauses interruptible.
 */
#include "screen/src/sound/shared_sound.h"

#include "platform/src/capture/x_connection.h"
#include "platform/src/log.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace tarvi_screen::sound {

using namespace std::chrono_literals;
using capture::CaptureSource;

namespace {

const char* no_program_text(NoProgram why) {
  switch (why) {
  case NoProgram::Gone:
    return "the window is gone";
  case NoProgram::Unnamed:
    return "no program is known for the window";
  case NoProgram::Unreachable:
    break;
  }
  return "the X server can't be asked about the window";
}

// One recording, until `stop` or a failure; `lasting` tells a failure that trying again
// cannot mend.
tarvi::Result<void> record(const CaptureSource& source, const SampleSink& push,
                           const std::atomic<bool>& stop, const SoundParts& parts, bool& lasting) {
  const bool one_app = source.kind == CaptureSource::Kind::Window;
  tarvi::audio::SinkInputChooser choose;
  if (one_app) {
    const auto pid = parts.window_pid(source.handle);
    if (!pid) {
      // Only an unreachable X server is worth another try. Failures further down leave `lasting`
      // false, and so are retried too.
      lasting = pid.error() != NoProgram::Unreachable;
      return tarvi::fail(no_program_text(pid.error()));
    }
    // A stream whose process is unknown is left out here, since it can't be tied to the window's
    // program, whereas the choice for a whole screen lets it in.
    choose = [root = *pid](std::optional<uint32_t> p) {
      return p && tarvi::audio::in_process_tree(*p, root);
    };
  } else {
    // Everything but our own tree, whose voices would come back to the viewers.
    choose = [own = uint32_t(getpid())](std::optional<uint32_t> p) {
      return !p || !tarvi::audio::in_process_tree(*p, own);
    };
  }
  auto streams = parts.open(std::move(choose));
  if (!streams)
    return std::unexpected(std::move(streams).error().context("opening the capture"));
  tarvi::log::target("tarvi_screen::sound")
      ->info("recording sound {}", tarvi::log::field("only_one_app", one_app));

  std::vector<float> block;
  // The moment up to which sound has been accounted for, not the time of the last wake-up.
  auto last = parts.now();
  while (!stop) {
    parts.sleep(10ms);
    const auto now = parts.now();
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - last);
    // Rounded down, with the rest carried over: at 48,000 frames a second, 10,010 µs give 480
    // frames, `last` moves on by 10,000 µs, and 10 µs count towards the next block. If not even
    // one frame has gone by, `last` stays and the time adds up.
    const size_t frames = size_t(elapsed.count()) * tarvi::audio::MONITOR_RATE / 1'000'000;
    if (frames == 0)
      continue;
    // The frames' own length, so that rounding never drifts.
    last += std::chrono::microseconds(frames * 1'000'000 / tarvi::audio::MONITOR_RATE);
    block.clear();
    // Asks for at most a fifth of a second. After a stall of 1 s, `last` has still moved on by the
    // whole second, so the rest isn't asked for in later rounds.
    TRY_VOID(streams->take(std::min<size_t>(frames, tarvi::audio::MONITOR_RATE / 5), block));
    push(block);
  }
  return {};
}

} // namespace

SoundParts real_sound_parts() {
  SoundParts p;
  p.window_pid = [](uint64_t window) -> std::expected<uint32_t, NoProgram> {
    auto x = tarvi::capture::XConnection::open();
    if (!x)
      return std::unexpected(NoProgram::Unreachable);
    auto pid = x->property(xcb_window_t(window), x->atom("_NET_WM_PID"), 1);
    // A process number of 0 is treated like a missing property.
    if (pid && pid->format == 32 && pid->bytes.size() >= 4 && pid->words()[0] != 0)
      return pid->words()[0];
    // Many X programs never set the property; that the window is there tells them apart from
    // a window that has gone.
    return std::unexpected(x->window_exists(xcb_window_t(window)) ? NoProgram::Unnamed
                                                                  : NoProgram::Gone);
  };
  p.open = [](tarvi::audio::SinkInputChooser choose) {
    return tarvi::audio::MonitorStreams::open(std::move(choose));
  };
  p.sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
  p.now = [] { return std::chrono::steady_clock::now(); };
  return p;
}

void run_shared_sound(CaptureSource source, const SampleSink& push, const std::atomic<bool>& stop,
                      const SoundParts& parts) {
  // The last failure logged, so that one repeating every second is written once until its text
  // changes.
  std::string previous;
  while (!stop) {
    bool lasting = false;
    auto recorded = record(source, push, stop, parts, lasting);
    // A failure that comes while stopping is neither logged nor retried.
    if (recorded || stop)
      return;
    const std::string text = recorded.error().text();
    if (lasting) {
      tarvi::log::target("tarvi_screen::sound")->warn("can't record sound: {}", text);
      return;
    }
    if (text != previous) {
      tarvi::log::target("tarvi_screen::sound")->warn("can't record sound, trying again: {}", text);
      previous = text;
    }
    parts.sleep(1000ms);
  }
}

// Turns the stop token into the flag that the other overload polls, and replaces the sleep with a
// wait that a stop request ends at once, even in the one-second pause before a retry.
void run_shared_sound(CaptureSource source, const SampleSink& push, std::stop_token stop) {
  std::atomic<bool> stopped{false};
  std::mutex lock;
  std::condition_variable_any woken;
  // The flag is set under the lock so that a sleeper can't miss the notification between testing
  // the flag and starting to wait. The callback is declared after everything it uses, so it is
  // unregistered first, and that waits for a call still running on another thread.
  std::stop_callback on_stop(stop, [&] {
    std::lock_guard guard(lock);
    stopped = true;
    woken.notify_all();
  });
  SoundParts parts = real_sound_parts();
  parts.sleep = [&](std::chrono::milliseconds ms) {
    std::unique_lock guard(lock);
    woken.wait_for(guard, ms, [&] { return stopped.load(); });
  };
  run_shared_sound(source, push, stopped, parts);
}

} // namespace tarvi_screen::sound
