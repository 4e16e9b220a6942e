#pragma once
// The thread "watch": collects the watched share's shards into pictures, decodes and shows
// them, asks for what was lost, reports to the sharer, and tells the UI the picture's size,
// the statistics and failures through its status callback. It ends when its queue closes;
// after six failed attempts in a row it gives up with WatchStatus::Failed.
#include "common/src/datagram/datagram_link.h"
#include "screen/src/watch/reception/reception.h"
#include "screen/src/watch/stage_shared.h"
#include "screen/src/watch/watch_devices.h"
#include "screen/src/watch/watch_queue.h"
#include "screen/src/watch/watch_status.h"

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

namespace tarvi_screen::watch {

using WatchStatusFn = std::function<void(WatchStatus)>;

struct WatchSetup {
  StageSharedHandle stage;
  uint64_t window = 0; // the picture window's system handle
  uint16_t own_peer = 0;
  uint16_t sharer = 0;
  std::shared_ptr<tarvi_common::datagram::DatagramLink> link;
  std::shared_ptr<WatchStatusFn> status;
  WatchReceiver datagrams;
  std::chrono::steady_clock::time_point started;
  std::shared_ptr<WatchDevices> devices;
};

// Where the thread takes its time and its items from; the program's reads the clock and the
// queue, tests move a clock of their own.
struct WatchSource {
  std::function<std::chrono::steady_clock::time_point()> now;
  tarvi_common::video::WatchPollFn poll;
  // Whether the watch is to end at once, looked at between pictures and between passes; the
  // queued pictures are then left undecoded. None: only the closed queue ends it.
  std::function<bool()> stopped = {};
};

inline constexpr uint32_t MOST_FAILURES_IN_A_ROW = 5;
inline constexpr std::chrono::milliseconds STATISTICS_PERIOD{500};
inline constexpr std::chrono::milliseconds RETRY_PAUSE{500};
// How long the end of a watch waits for its thread: longer than one picture's decoding at the
// largest size the decoder takes, which cannot be cut short.
inline constexpr std::chrono::seconds WATCH_JOIN_LIMIT{2};

// Runs the watch until the queue closes or it gives up.
void run_watch(WatchSetup& setup, reception::Reception& reception, const WatchSource& source);

// The thread's body: run_watch on the real clock and queue; a fatal error is caught here and
// reported as "something unexpected went wrong".
void start_watch_thread(WatchSetup setup);
// The same, ending at once when `stop` is asked for (the owner asks, then closes the queue).
void watch_until_stopped(WatchSetup setup, std::stop_token stop);

void report_watch_crash(const WatchStatusFn& status);

} // namespace tarvi_screen::watch
