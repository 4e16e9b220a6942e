#pragma once
// A plain screen-sharing pipeline of the same parts as tarvi's, written as a plain program
// would write it, to measure tarvi against: X11 capture of a window (XShm GetImage each time
// DAMAGE says the window changed), BGRA to I420 with libyuv, libx265 (ultrafast, zerolatency,
// four slices, one frame thread), HEVC over RTP on UDP on loopback, libavcodec on one thread
// with low delay, and an X window that shows each decoded picture at 1:1 with XShm PutImage.
//
// Four threads, each handing the next only its newest picture: capture (grab and convert),
// code (code, packetize and send), decode (receive, put the picture together and decode) and
// show (convert and put); x265's own pool ("hevc pool") on every core beside them. Each
// picture's times along the way are kept by capture number.
//
// With more than one slice x265 hands each picture back one call late, that is when the next
// picture comes to be coded: the code hop then holds a picture's interval more than the coding
// (PlainSettings::collect takes it at once instead).
#include "bench/g2g_probe.h"
#include "platform/src/error.h"

#include <memory>
#include <string>
#include <vector>

namespace tarvi_bench::g2g {

struct PlainSettings {
  std::string display;
  uint32_t window = 0; // the window captured
  int width = 0, height = 0;
  int show_x = 0, show_y = 0; // where the picture window goes on the screen
  uint32_t kbps = 20000;
  int slices = 4;
  // Not what a plain program does: where x265 answers a call with the picture before, a second
  // call without a picture collects the one just started (with no B pictures, no look-ahead
  // and one frame thread the stream goes on as before).
  bool collect = false;
};

// When one captured picture passed each point; a point not reached stays at the epoch.
struct PictureTimes {
  std::optional<uint32_t> counter; // as read from the captured picture
  Clock::time_point captured, coded, sent, received, decoded, shown;
};

struct PlainCounts {
  uint64_t captured = 0, replaced_before_coding = 0, coded = 0, packets = 0, bytes = 0,
           received = 0, broken = 0, lost_packets = 0, decoded = 0, replaced_before_showing = 0,
           shown = 0;
  // The coder's calls, the time spent in them, and the pictures it held back (summed over the
  // pictures it gave: x265 hands a picture back one call late when it codes several slices).
  uint64_t calls = 0, held_back = 0;
  Clock::duration call_time{};
};

class PlainPipeline {
public:
  static tarvi::Result<std::unique_ptr<PlainPipeline>> start(const PlainSettings& settings);
  ~PlainPipeline();
  PlainPipeline(const PlainPipeline&) = delete;
  PlainPipeline& operator=(const PlainPipeline&) = delete;

  std::vector<PictureTimes> times();
  PlainCounts counts();

  struct State;

private:
  explicit PlainPipeline(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// Where the time of the pictures shown goes, mean milliseconds per picture from its paint to
// the probe's first read of it: capture (painted to converted), code (to coded, with the wait
// for the coder), send+receive (to the picture put together at the receiver), decode (with
// the wait for the decoder) and show (to the first read that saw it).
struct Hops {
  static constexpr const char* NAMES[5] = {"capture", "code", "send_receive", "decode", "show"};
  double mean_ms[5] = {};
  size_t pictures = 0;
  const char* most() const;
};
Hops hops_of(const std::vector<PictureTimes>& times, const Timeline& painted, const Timeline& seen,
             Clock::time_point from, Clock::time_point to);

} // namespace tarvi_bench::g2g
