#pragma once
// The thread "shared sound": records what the shared thing sounds like and hands the samples
// (two-channel 32-bit float at 48 kHz, interleaved) to the share's sound coder. A shared
// window brings the sound of its program's process tree; a shared screen that of every program
// but this one's own tree. A failure never ends the share: it is logged once per change of its
// text and the recording is tried again after a second, until `stop` is set; only what cannot
// change (the window is gone, or names no program) ends the thread at once.
#include "platform/src/audio/monitor_streams.h"
#include "screen/src/capture/capture_source.h"

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <span>
#include <stop_token>

namespace tarvi_screen::sound {

// Where the samples go: the session connects it to the share's sound coder.
using SampleSink = std::function<void(std::span<const float> interleaved)>;

// Why a shared window's program is not known.
enum class NoProgram {
  Gone,        // the window no longer exists
  Unnamed,     // the window does not say which process made it
  Unreachable, // the X server could not be asked
};

// What the thread is made of; the real ones by default, fakes in tests.
struct SoundParts {
  // The process id of the window's program.
  std::function<std::expected<uint32_t, NoProgram>(uint64_t window)> window_pid;
  std::function<tarvi::Result<tarvi::audio::MonitorStreams>(tarvi::audio::SinkInputChooser)> open;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::chrono::steady_clock::time_point()> now;
};
SoundParts real_sound_parts();

void run_shared_sound(capture::CaptureSource source, const SampleSink& push,
                      const std::atomic<bool>& stop, const SoundParts& parts = real_sound_parts());

// The thread's body with the real parts: a stop ends the recording and cuts every pause short.
void run_shared_sound(capture::CaptureSource source, const SampleSink& push, std::stop_token stop);

// How long the end of a share waits for the thread; the sound server's library may hang in
// connecting to a server that does not answer, and the thread is then let go.
inline constexpr std::chrono::seconds SHARED_SOUND_JOIN_LIMIT{2};

} // namespace tarvi_screen::sound
