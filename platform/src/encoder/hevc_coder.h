#pragma once
// An HEVC coder for one rendition, on the CPU with libx265: pictures go in as BGRA and come out
// as Annex B access units with the parameter sets in front of every key picture.
#include "platform/src/error.h"
#include "platform/src/thread/row_workers.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarvi::encoder {

// Whether the coder may keep a picture in flight and hand it over with the next call.
//
// x265 takes a picture in two steps, one after the other: the look-ahead's estimate of its
// cost, which the rate control needs (5 to 6 ms at 1080p, mostly on the calling thread), then
// the coding on the pool. A coder that waits for each picture keeps its caller waiting for
// both. Held, a picture codes while the caller goes on (capturing, converting, sending), at the
// cost of handing each one over with the next call or take_held(). A picture handed in while
// the one before still codes starts its estimate only once that one is done.
enum class Holding : uint8_t {
  Never,    // every call answers with the picture handed in
  WhenSlow, // while each picture takes x265 most of its interval and the caller the rest
  Always,   // every picture waits for the next call or take_held()
};

struct HevcSettings {
  uint32_t width = 0; // even, at most 8192
  uint32_t height = 0;
  uint32_t fps = 60;    // at least 1
  uint32_t bitrate = 0; // bits per second
  uint32_t slices = 4;  // slices per picture
  uint32_t threads = 0; // size of the coder's own thread pool; 0: all cores but two
  Holding holding = Holding::Never;
};

// Slices for a picture of this height: one per 270 rows, at most 4. Slices code side by side
// on the coder's threads, which shortens each picture at 720p and above; below that a second
// slice saves little and costs its header and the prediction across its edge.
uint32_t slices_for(uint32_t height);

struct CodedPicture {
  std::vector<uint8_t> bytes; // one access unit with start codes
  int64_t input = 0;          // the number the picture was handed in with
  bool key = false;           // an IDR picture, with VPS, SPS and PPS in front
  uint32_t slices = 0;        // slice segments in the access unit
  double average_qp = 51;
};

// A BGRA picture in memory, rows `stride` bytes apart.
struct BgraView {
  const uint8_t* pixels = nullptr;
  size_t stride = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// An NV12 picture in memory: full-size luma, then half-size interleaved Cb Cr.
struct Nv12View {
  const uint8_t* luma = nullptr;
  size_t luma_stride = 0;
  const uint8_t* chroma = nullptr;
  size_t chroma_stride = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

class HevcCoder {
public:
  ~HevcCoder();
  HevcCoder(const HevcCoder&) = delete;
  HevcCoder& operator=(const HevcCoder&) = delete;

  static Result<std::unique_ptr<HevcCoder>> open(const HevcSettings& settings);

  // Codes one picture of the coder's size and answers with the oldest picture coded, labelled
  // with the `input` it was handed in with: this one, or one held before it (see Holding).
  // None when this picture is held and none was before it.
  Result<std::optional<CodedPicture>> encode(const BgraView& picture, int64_t input, bool key);
  Result<std::optional<CodedPicture>> encode(const Nv12View& picture, int64_t input, bool key);

  // Whether a picture handed in has not come out yet.
  bool holds() const { return in_flight_ || !ready_.empty(); }
  // Waits for the held picture and hands it over; none when there is none. A caller that takes
  // it before handing in the next gets it without waiting for the next one's estimate.
  Result<std::optional<CodedPicture>> take_held();

  // x265 takes no new rate on the fly with these settings (x265_encoder_reconfig accepts it
  // and keeps the old one), so the coder is opened again, which makes the next picture a key
  // picture. A key picture at one picture's budget throws away what refining a still picture
  // gained, so a new rate waits for the next key picture asked for, unless it lies a fifth or
  // more away from the rate being coded: the coded rate stays within a fifth of the target,
  // and rate steps of a few per cent each cost a key picture only every few steps.
  void set_bitrate(uint32_t bitrate);

  const HevcSettings& settings() const { return settings_; }

private:
  struct Native;
  explicit HevcCoder(const HevcSettings& settings);
  Result<void> reopen();
  Result<std::optional<CodedPicture>> collect(void* nals, uint32_t count, const void* out);
  // Converts rows [first, end) of the picture into y_, u_ and v_; false when it failed.
  using ConvertRows = std::function<bool(uint32_t first, uint32_t end)>;
  // Runs the conversion of the whole picture, in parts side by side when it is large.
  bool convert(uint32_t bytes_per_row, const ConvertRows& rows);
  // Codes the picture already converted into y_, u_ and v_.
  Result<std::optional<CodedPicture>> encode_planes(int64_t input, bool key);
  Result<void> reopen_for_new_rate();
  // Waits for the picture in flight and queues it in ready_.
  Result<void> wait_in_flight();
  bool should_hold(std::chrono::steady_clock::time_point now);

  HevcSettings settings_;
  std::unique_ptr<Native> native_;
  std::optional<uint32_t> next_bitrate_;
  std::vector<uint8_t> y_, u_, v_;
  std::unique_ptr<platform::RowWorkers> rows_; // made with the first large picture
  bool in_flight_ = false;                     // a picture handed to x265 is still in it
  std::deque<CodedPicture> ready_;             // out of x265, older than the one in flight
  std::optional<std::chrono::steady_clock::time_point> last_in_;  // the last call's start
  std::optional<std::chrono::steady_clock::time_point> last_out_; // the last call's end
  bool holding_ = false;
  double picture_ms_ = 0; // a picture's time in x265 when not held, averaged
  uint32_t coded_since_open_ = 0;
  uint32_t tight_in_a_row_ = 0;
};

} // namespace tarvi::encoder
