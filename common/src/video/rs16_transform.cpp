#include "common/src/video/rs16_transform.h"

#include "common/src/video/gf16.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace tarvi_common::video::rs16 {

namespace {

// A block of positions this large is transformed layer after layer on its own, in L1; larger
// ones are split in four, with their two outer layers done in one pass over the block.
constexpr size_t CACHED_BLOCK_BYTES = 32 << 10;
// The slice of each of the four runs that ifft_fft's joined pass does at a time: four runs of it
// and their sum stay in L1.
constexpr size_t JOINED_SLICE = 4 << 10;

// Whether a block is transformed layer after layer on its own, rather than split.
bool is_leaf(size_t size, size_t stride) {
  return size * stride <= CACHED_BLOCK_BYTES || size < 8;
}

// One transform over positions [0, size) of w: butterflies over whole runs of positions that
// share a factor, two layers per pass where possible, and blocks small enough for L1 finished
// before the layers that join them.
class Transform {
public:
  Transform(const Kernels& k, Work w, size_t truncated, size_t offset,
            std::span<const uint32_t> wanted = {})
      : k_(k), w_(w), truncated_(truncated), skew_(gf16::tables().skew.data() + offset),
        wanted_(wanted) {}

  // Layers dist = 1 .. size / 2 of the block at start (start < truncated_, size >= 4); the
  // last pass joins two layers, and adds its results to sum when that is given. Only the blocks
  // that end in (done_, limit_] are transformed: the others were, or are not complete yet.
  void ifft_block(size_t start, size_t size, uint8_t* sum) {
    if (start + size <= done_)
      return;
    const bool whole = start + size <= limit_;
    if (size == 2) { // only inside a split block of very large shards
      if (whole)
        small_ifft(start, size, sum);
      return;
    }
    if (leaf(size)) {
      if (!whole)
        return;
      premultiply(start, size);
      size_t dist = paired_ ? 2 : 1;
      if ((std::countr_zero(size) - std::countr_zero(dist)) & 1) {
        if (dist * 2 == size) { // the one layer left of a paired block of 4
          ifft_layer(start, size, dist);
          add_to(sum, start, size);
          return;
        }
        ifft_layers3(start, size, dist, sum);
        dist *= 8;
      }
      for (; dist * 4 <= size; dist *= 4)
        ifft_layers(start, size, dist, dist * 4 == size ? sum : nullptr);
      return;
    }
    const size_t q = split(size);
    for (size_t s = start; s < start + size && s < truncated_ && s < limit_; s += q)
      ifft_block(s, q, nullptr);
    if (!whole)
      return;
    if (q * 8 == size)
      ifft_layers3(start, size, q, sum);
    else
      ifft_layers(start, size, q, sum);
  }

  bool leaf(size_t size) const { return is_leaf(size, w_.stride); }

  // The blocks a split block is made of: quarters, or with deep_ eighths below the top, whose
  // one pass of three layers replaces two passes over the block.
  size_t split(size_t size) const {
    return deep_ && size != top_ && size >= 64 ? size / 8 : size / 4;
  }
  void set_deep(bool deep, size_t top) {
    deep_ = deep;
    top_ = top;
  }

  // Bytes [i, i + n) of the runs of the outermost pass of a split block of `size` at 0.
  void ifft_top(size_t size, size_t i, size_t n, uint8_t* sum) {
    const size_t q = size / 4;
    k_.ifft2(w_.base + i, q * w_.stride, n, skew_[2 * q - 1], skew_[q - 1], skew_[3 * q - 1],
             sum ? sum + i : nullptr);
  }
  void fft_top(size_t size, size_t i, size_t n) {
    const size_t q = size / 4;
    k_.fft2(w_.base + i, q * w_.stride, n, skew_[2 * q - 1], skew_[q - 1], skew_[3 * q - 1]);
  }
  // ifft_top and then `then`'s fft_top over the same bytes, in one call where the kernels join
  // them.
  void ifft_fft_top(size_t size, size_t i, size_t n, uint8_t* sum, const Transform& then) {
    const size_t q = size / 4;
    const uint16_t* f = then.skew_;
    k_.ifft2_fft2(w_.base + i, q * w_.stride, n, skew_[2 * q - 1], skew_[q - 1], skew_[3 * q - 1],
                  sum ? sum + i : nullptr, f[2 * q - 1], f[q - 1], f[3 * q - 1]);
  }

  void set_done(size_t done, size_t limit) {
    done_ = done;
    limit_ = limit;
  }

  // Layers dist, 2 dist and 4 dist; their results go to sum when they are the last.
  void ifft_layers3(size_t start, size_t size, size_t dist, uint8_t* sum) {
    const size_t run = dist * w_.stride;
    for (size_t r = start; r < end(start, size); r += 8 * dist) {
      uint16_t logs[7];
      factors7(r, dist, logs);
      k_.ifft3(w_.at(r), run, run, logs,
               size == 8 * dist && sum ? sum + (r - start) * w_.stride : nullptr);
    }
  }

  void set_premultiply(const uint16_t* logs) { premultiply_ = logs; }
  void set_paired(bool paired) { paired_ = paired; }

  // Sizes below 4 have no two layers to join.
  void small_ifft(size_t start, size_t size, uint8_t* sum) {
    premultiply(start, size);
    if (size == 2 && !paired_)
      ifft_layer(start, 2, 1);
    add_to(sum, start, size);
  }

  // Layers dist = size / 2 .. 1 of the block at start (start < truncated_).
  void fft_block(size_t start, size_t size) {
    if (leaf(size)) {
      size_t dist = size / 2;
      // An odd layer count does three layers first (or the only one).
      if (size == 2) {
        fft_layer(start, size, 1);
        return;
      }
      if (std::countr_zero(size) & 1) {
        fft_layers3(start, size, size / 8);
        dist = size / 16;
      }
      for (; dist >= 2; dist /= 4)
        fft_layers(start, size, dist / 2);
      return;
    }
    const size_t q = split(size);
    if (q * 8 == size)
      fft_layers3(start, size, q);
    else
      fft_layers(start, size, q);
    for (size_t s = start; s < start + size && s < truncated_; s += q)
      if (wants(s, q))
        fft_block(s, q);
  }

private:
  // The factors of three layers dist, 2 dist and 4 dist of the group at r, in the kernels' order.
  void factors7(size_t r, size_t dist, uint16_t* logs) const {
    for (size_t k = 0; k < 4; ++k)
      logs[k] = skew_[r + (2 * k + 1) * dist - 1];
    logs[4] = skew_[r + 2 * dist - 1];
    logs[5] = skew_[r + 6 * dist - 1];
    logs[6] = skew_[r + 4 * dist - 1];
  }

  void fft_layers3(size_t start, size_t size, size_t dist) {
    for (size_t r = start; r < end(start, size); r += 8 * dist) {
      if (!wants(r, 8 * dist))
        continue;
      uint16_t logs[7];
      factors7(r, dist, logs);
      k_.fft3(w_.at(r), dist * w_.stride, dist * w_.stride, logs);
    }
  }

  size_t end(size_t start, size_t size) const { return std::min(start + size, truncated_); }

  // The coefficients of the block at start, added to sum if that is given.
  void add_to(uint8_t* sum, size_t start, size_t size) {
    if (sum)
      k_.xor_into(sum, w_.at(start), size * w_.stride);
  }

  // Inputs times their factors just before the block's first pass, while they are in L1.
  void premultiply(size_t start, size_t size) {
    if (!premultiply_)
      return;
    for (size_t p = start; p < end(start, size); ++p)
      if (premultiply_[p] != gf16::FIELD_MODULUS)
        k_.mul(w_.at(p), w_.at(p), premultiply_[p], w_.stride);
  }

public:
  // Whether an output of positions [start, start + n) is wanted.
  bool wants(size_t start, size_t n) const {
    if (wanted_.empty())
      return true;
    return wanted_[std::min(start + n, wanted_.size() - 1)] > wanted_[start];
  }

private:
  void ifft_layer(size_t start, size_t size, size_t dist) {
    for (size_t r = start; r < end(start, size); r += 2 * dist) {
      const uint16_t log_m = skew_[r + dist - 1];
      if (log_m == gf16::FIELD_MODULUS)
        k_.xor_into(w_.at(r + dist), w_.at(r), dist * w_.stride);
      else
        k_.ifft_butterfly(w_.at(r), w_.at(r + dist), log_m, dist * w_.stride);
    }
  }

  void fft_layer(size_t start, size_t size, size_t dist) {
    for (size_t r = start; r < end(start, size); r += 2 * dist) {
      if (!wants(r, 2 * dist))
        continue;
      const uint16_t log_m = skew_[r + dist - 1];
      if (log_m == gf16::FIELD_MODULUS)
        k_.xor_into(w_.at(r + dist), w_.at(r), dist * w_.stride);
      else
        k_.fft_butterfly(w_.at(r), w_.at(r + dist), log_m, dist * w_.stride);
    }
  }

  // Layers dist and 2 dist. Past truncated_ the inputs are zero, so a group that starts before
  // it is done whole.
  void ifft_layers(size_t start, size_t size, size_t dist, uint8_t* sum) {
    for (size_t r = start; r < end(start, size); r += 4 * dist)
      k_.ifft2(w_.at(r), dist * w_.stride, dist * w_.stride, skew_[r + 2 * dist - 1],
               skew_[r + dist - 1], skew_[r + 3 * dist - 1],
               sum ? sum + (r - start) * w_.stride : nullptr);
  }

  // Layers 2 dist and dist. Outputs past truncated_ are not wanted, so the last group may
  // compute some it need not.
  void fft_layers(size_t start, size_t size, size_t dist) {
    for (size_t r = start; r < end(start, size); r += 4 * dist)
      if (wants(r, 4 * dist))
        k_.fft2(w_.at(r), dist * w_.stride, dist * w_.stride, skew_[r + 2 * dist - 1],
                skew_[r + dist - 1], skew_[r + 3 * dist - 1]);
  }

  const Kernels& k_;
  const Work w_;
  const size_t truncated_;
  const uint16_t* const skew_;
  const std::span<const uint32_t> wanted_;
  const uint16_t* premultiply_ = nullptr;
  bool paired_ = false;
  size_t done_ = 0;
  size_t limit_ = SIZE_MAX;
  bool deep_ = false;
  size_t top_ = 0;
};

} // namespace

void ifft(const Kernels& k, Work w, size_t size, size_t truncated, size_t offset, uint8_t* sum,
          const uint16_t* premultiply, bool paired, size_t done) {
  if (truncated == 0)
    return;
  Transform t(k, w, truncated, offset);
  t.set_premultiply(premultiply);
  t.set_paired(paired);
  t.set_deep(paired, size);
  t.set_done(done, SIZE_MAX);
  if (size < 4)
    t.small_ifft(0, size, sum);
  else
    t.ifft_block(0, size, sum);
}

void ifft_part(const Kernels& k, Work w, size_t size, size_t truncated, size_t offset, bool paired,
               size_t done, size_t ready) {
  if (size < 4 || ready >= size)
    return;
  Transform t(k, w, truncated, offset);
  t.set_paired(paired);
  t.set_deep(paired, size);
  t.set_done(done, ready);
  t.ifft_block(0, size, nullptr);
}

size_t ifft_part_step(size_t size, size_t stride, bool paired) {
  for (size_t top = size; size >= 4 && !is_leaf(size, stride);)
    size /= paired && size != top && size >= 64 ? 8 : 4;
  return size;
}

void fft(const Kernels& k, Work w, size_t size, size_t truncated, size_t offset,
         std::span<const uint32_t> wanted) {
  if (truncated > 0)
    Transform(k, w, truncated, offset, wanted).fft_block(0, size);
}

void ifft_fft(const Kernels& k, Work w, size_t size, size_t truncated, size_t offset, uint8_t* sum,
              bool paired, size_t done, size_t fft_truncated, size_t fft_offset) {
  const Work out = sum ? Work{sum, w.stride} : w;
  if (truncated == 0 || size < 8 || is_leaf(size, w.stride)) {
    ifft(k, w, size, truncated, offset, sum, nullptr, paired, done);
    fft(k, out, size, fft_truncated, fft_offset);
    return;
  }
  Transform ti(k, w, truncated, offset);
  ti.set_paired(paired);
  ti.set_deep(paired, size);
  ti.set_done(done, SIZE_MAX);
  const size_t q = size / 4;
  for (size_t s = 0; s < size && s < truncated; s += q)
    ti.ifft_block(s, q, nullptr);
  Transform tf(k, out, fft_truncated, fft_offset);
  tf.set_deep(paired, size);
  const size_t run = q * w.stride;
  for (size_t i = 0, n = 0; i < run; i += n) {
    n = std::min(JOINED_SLICE, run - i);
    if (k.ifft2_fft2) {
      ti.ifft_fft_top(size, i, n, sum, tf);
    } else {
      ti.ifft_top(size, i, n, sum);
      tf.fft_top(size, i, n);
    }
  }
  for (size_t s = 0; s < size && s < fft_truncated; s += q)
    if (tf.wants(s, q))
      tf.fft_block(s, q);
}

// Position i - width .. i - 1 take in i .. i + width - 1, width the lowest set bit of i: one
// contiguous run per i.
void formal_derivative(const Kernels& k, Work w, size_t size) {
  for (size_t i = 1; i < size; ++i) {
    const size_t width = i & (~i + 1);
    k.xor_into(w.at(i - width), w.at(i), width * w.stride);
  }
}

} // namespace tarvi_common::video::rs16
