/*
 * Scales a picture with weight tables that are worked out once per pair of lengths and then
 * reused. scale_picture runs the pass across and then the pass down, the half-float target of the
 * first being the source of the second. Each pass looks up its table, splits its rows into bands
 * and lets the workers run the kernel on them. A lookup may reorder or drop tables, so a table
 * reference is good only until the next one.
 */
#include "screen/src/scale/scaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace tarvi_screen::scale {

namespace {

using tarvi::gpu::Texture;

// Below this many output texels a pass runs on one thread: splitting costs more than it saves.
constexpr size_t BAND_THRESHOLD = 256 * 1024;
constexpr size_t MAX_TABLES = 8;

uint32_t band_count(const BandWorkers& workers, size_t texels, uint32_t rows) {
  if (texels < BAND_THRESHOLD)
    return 1;
  // Two bands per thread let a thread that finishes early take another, and there are no more
  // bands than rows: 4 threads and 1080 rows give 8 bands of 135.
  return std::min(rows, workers.threads() * 2);
}

} // namespace

// The weight is 1 at distance 0, falls to 0 at 1 and 2, and is negative in between: at 1.5 it is
// -0.0625.
double catmull_rom(double x) {
  const double t = std::abs(x);
  if (t < 1)
    return (1.5 * t - 2.5) * t * t + 1;
  if (t < 2)
    return ((2.5 - 0.5 * t) * t - 4) * t + 2;
  return 0;
}

PassShape pass_shape(uint32_t s, uint32_t d) {
  PassShape p;
  p.scale = float(s) / float(d);
  // Integer form of twice the rounded-up 2s / d, in 64 bits so that the sum cannot overflow. From
  // 1920 to 1280 this is 2 × 3 = 6 taps, enough for the kernel's reach of 2 × 1.5 texels on either
  // side.
  p.taps = int32_t(2 * ((2 * uint64_t(s) + d - 1) / d));
  p.last = int32_t(s) - 1;
  return p;
}

Scaler::Scaler(Gpu gpu, uint32_t threads, const ScaleKernels& kernels)
    : gpu_(std::move(gpu)), kernels_(kernels), workers_(std::make_unique<BandWorkers>(threads)) {}

Result<Scaler> make_scaler(const Gpu& gpu, uint32_t threads, const ScaleKernels& kernels) {
  // hardware_concurrency may return 0 when the count is unknown; the clamp then gives 1. With 16
  // hardware threads it gives 4.
  if (threads == 0)
    threads = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
  return Scaler(gpu, threads, kernels);
}

Result<Scaler> make_scaler(const Gpu& gpu, uint32_t threads) {
  return make_scaler(gpu, threads, best_scale_kernels());
}

Result<ScaleTargets> make_scale_targets(const gpu::DeviceRef& device, uint32_t source_width,
                                        uint32_t source_height, uint32_t width, uint32_t height) {
  TRY(between, gpu::make_render_target(device, gpu::Format::Rgba16Float, width, source_height));
  TRY(output, gpu::make_render_target(device, gpu::Format::Bgra8, width, height));
  return ScaleTargets{
      std::move(between), std::move(output), source_width, source_height, width, height};
}

const Scaler::Table& Scaler::table(int axis, uint32_t s, uint32_t d) {
  // Across tables index a padded row; down tables index rows, clamped.
  const uint32_t unit_key = axis == 0 ? 0 : 1;
  // A table that is found moves to the back, so the front one is the least recently used and is
  // the one dropped below when the list is full.
  for (auto it = tables_.begin(); it != tables_.end(); ++it)
    if (it->source_length == s && it->target_length == (d | (unit_key << 31))) {
      std::rotate(it, it + 1, tables_.end());
      return tables_.back();
    }
  if (tables_.size() >= MAX_TABLES)
    tables_.erase(tables_.begin());

  Table t;
  t.source_length = s;
  // The top bit marks a table for the pass down, whose first taps and unit differ from those
  // across for the same lengths. Target lengths must therefore stay below 2^31.
  t.target_length = d | (unit_key << 31);
  t.shape = pass_shape(s, d);
  const int32_t taps = t.shape.taps;
  const double scale = t.shape.scale;
  // Across turns bytes into 0..1, down turns 0..1 back into bytes.
  const double unit = axis == 0 ? 1.0 / 255.0 : 255.0;
  t.first.resize(d);
  t.weights.resize(size_t(d) * taps);
  std::vector<double> w(taps);
  for (uint32_t along = 0; along < d; ++along) {
    // Maps the middle of the output texel to source coordinates. From 1920 to 1280, position 0 has
    // its center at 0.25 and its 6 taps run from -2 to 3; the negative ones lie past the edge.
    const double center = (along + 0.5) * scale - 0.5;
    const int32_t first = int32_t(std::floor(center)) + 1 - taps / 2;
    double total = 0;
    for (int32_t i = 0; i < taps; ++i)
      total += w[i] = catmull_rom((center - (first + i)) / scale);
    // Dividing by the total makes the weights add up to the unit, so an evenly coloured area keeps
    // its colour.
    for (int32_t i = 0; i < taps; ++i)
      t.weights[size_t(along) * taps + i] = float(w[i] / total * unit);
    t.first[along] = axis == 0 ? first + taps + 2 : first; // padded by taps + 2 texels
  }
  // The across kernels multiply whole texels, so they need a weight for each of the four channels.
  if (axis == 0) {
    t.weights4.resize(t.weights.size() * 4);
    for (size_t i = 0; i < t.weights.size(); ++i)
      std::fill_n(t.weights4.begin() + i * 4, 4, t.weights[i]);
  }
  tables_.push_back(std::move(t));
  return tables_.back();
}

void Scaler::across(const Texture& source, uint32_t s, Texture& out, uint32_t width,
                    uint32_t height) {
  const Table& t = table(0, s, width);
  const int32_t pad = t.shape.taps + 2;
  const auto from = source.plane(0);
  const auto to = out.plane(0);
  const uint32_t rows = std::min(height, from.height);
  const uint32_t bands = band_count(*workers_, size_t(width) * rows, rows);
  workers_->run(bands, [&](uint32_t band) {
    // Bands run at the same time, so each has a padded row of its own.
    std::vector<uint8_t> padded((size_t(s) + 2 * pad) * 4);
    // Neighbouring bands share the same rounded bound, so no row is skipped or done twice: 1081
    // rows in 8 bands start with 0 to 134 and end with 945 to 1080.
    const uint32_t begin = rows * band / bands, end = rows * (band + 1) / bands;
    for (uint32_t y = begin; y < end; ++y) {
      const uint8_t* row = from.row(y);
      uint8_t* p = padded.data();
      // Repeats the edge texel on both sides, because the kernels read taps without checking
      // bounds.
      for (int32_t i = 0; i < pad; ++i)
        std::memcpy(p + size_t(i) * 4, row, 4);
      std::memcpy(p + size_t(pad) * 4, row, size_t(s) * 4);
      for (int32_t i = 0; i < pad; ++i)
        std::memcpy(p + (size_t(pad) + s + i) * 4, row + size_t(s - 1) * 4, 4);
      kernels_.across(p, reinterpret_cast<uint16_t*>(to.row(y)), width, uint32_t(t.shape.taps),
                      t.first.data(), t.weights4.data());
    }
  });
}

void Scaler::down(const Texture& source, uint32_t s, Texture& out, uint32_t width,
                  uint32_t height) {
  const Table& t = table(1, s, height);
  const auto from = source.plane(0);
  const auto to = out.plane(0);
  const uint32_t taps = uint32_t(t.shape.taps);
  const uint32_t bands = band_count(*workers_, size_t(width) * height, height);
  workers_->run(bands, [&](uint32_t band) {
    std::vector<const uint16_t*> rows(taps);
    const uint32_t begin = height * band / bands, end = height * (band + 1) / bands;
    for (uint32_t y = begin; y < end; ++y) {
      for (uint32_t i = 0; i < taps; ++i) {
        // Rows past the edge are repeated by pointing at the first or last row again, with no
        // copying: tap -2 reads row 0.
        const int32_t r = std::clamp(t.first[y] + int32_t(i), 0, t.shape.last);
        rows[i] = reinterpret_cast<const uint16_t*>(from.row(uint32_t(r)));
      }
      kernels_.down(rows.data(), t.weights.data() + size_t(y) * taps, taps, to.row(y), width);
    }
  });
}

void Scaler::pass(int axis, const gpu::ShaderViewRef& source, uint32_t source_length,
                  const RenderTarget& target, uint32_t width, uint32_t height) {
  if (!source || !source->texture || !target.texture || width == 0 || height == 0 ||
      source_length == 0)
    return;
  const Texture& from = *source->texture;
  Texture& to = *target.texture;
  width = std::min(width, to.width());
  height = std::min(height, to.height());
  // Lives until the pass returns, and so spans the workers' bands too.
  auto hold = gpu_.context->hold();
  // Any other pairing of axis and formats draws nothing.
  if (axis == 0 && from.format() == gpu::Format::Bgra8 && to.format() == gpu::Format::Rgba16Float)
    across(from, std::min(source_length, from.width()), to, width, height);
  else if (axis == 1 && from.format() == gpu::Format::Rgba16Float &&
           to.format() == gpu::Format::Bgra8)
    down(from, std::min(source_length, from.height()), to, width, height);
}

void scale_picture(Scaler& scaler, const gpu::ShaderViewRef& source, ScaleTargets& targets) {
  // This pass covers every source row, since the taps of the second pass may reach any of them.
  scaler.pass(0, source, targets.source_width, targets.between, targets.width,
              targets.source_height);
  scaler.pass(1, targets.between.shader_view, targets.source_height, targets.output, targets.width,
              targets.height);
}

} // namespace tarvi_screen::scale
