#pragma once
// Recording what chosen programs play, through the sound server: one record stream per sink
// input (a program's playback stream), tied to that sink input alone, so that neither other
// programs nor our own voices come along; the streams are mixed into one. New sink inputs are
// followed as they come and go. Everything is 32-bit float, two channels, 48 kHz.
#include "platform/src/error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarvi::audio {

inline constexpr uint32_t MONITOR_RATE = 48000;
inline constexpr uint32_t MONITOR_CHANNELS = 2;

// Whether the sink input of a program with this process id (none when the program did not
// say) is recorded.
using SinkInputChooser = std::function<bool(std::optional<uint32_t> pid)>;

class MonitorStreams {
public:
  // Connects to the sound server (fails with its reason when there is none) and starts
  // following its sink inputs.
  static Result<MonitorStreams> open(SinkInputChooser choose);
  MonitorStreams(MonitorStreams&&) noexcept;
  MonitorStreams& operator=(MonitorStreams&&) noexcept;
  ~MonitorStreams();

  // Appends `frames` frames of the mix to `out` (silence where nothing was recorded); fails
  // once the server connection is lost.
  Result<void> take(size_t frames, std::vector<float>& out);
  // How many sink inputs are being recorded.
  size_t recording() const;

  struct State;

private:
  explicit MonitorStreams(std::unique_ptr<State> s);
  std::unique_ptr<State> state_;
};

// Whether `pid` is `root` or one of its descendants (by the parents in /proc).
bool in_process_tree(uint32_t pid, uint32_t root);

} // namespace tarvi::audio
