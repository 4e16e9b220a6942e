#include "screen/src/watch/present/memory_display.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tarvi_screen::watch::present {

namespace {

// The vector helpers below pass 32-byte vectors between inlined functions of this file only,
// so the calling convention GCC warns about never meets another translation unit.
#pragma GCC diagnostic ignored "-Wpsabi"

constexpr uint32_t BLACK = 0xFF000000; // blue, green, red 0 and the spare byte set, as GL reads

// At 1:1 the shader's chroma position for each pixel falls at fixed fractions of the chroma
// texels (a quarter of the way vertically, an eighth horizontally, with the edges clamped), so
// the bilinear filter is exact in integers: U and V come out in 32nds of a texel value.
//
// Rows: an even row 2j takes rows j - 1 and j at 1:3, an odd row 2j + 1 rows j and j + 1 at
// 3:1; the first and last rows take their own chroma row whole.
struct ChromaRows {
  const uint8_t* a;
  const uint8_t* b;
  float wa, wb; // in quarters
};

ChromaRows chroma_rows(const Nv12Planes& p, uint32_t row) {
  const uint32_t j = row / 2, last = p.height / 2 - 1;
  auto at = [&](uint32_t r) { return p.chroma + size_t(r) * p.chroma_stride; };
  if (row % 2 == 0)
    return j == 0 ? ChromaRows{at(0), at(0), 4, 0} : ChromaRows{at(j - 1), at(j), 1, 3};
  return j == last ? ChromaRows{at(j), at(j), 4, 0} : ChromaRows{at(j), at(j + 1), 3, 1};
}

// The colour rows in the units the sums come in: Y in texel values, U and V in 32nds of one,
// the result in output levels.
struct Rows {
  float y[3], u[3], v[3], one[3]; // red, green, blue
};

Rows rows_of(const ShowConstants& k) {
  Rows r{};
  const std::array<float, 4>* m[3] = {&k.red, &k.green, &k.blue};
  for (int c = 0; c < 3; ++c) {
    r.y[c] = (*m[c])[0];
    r.u[c] = (*m[c])[1] / 32;
    r.v[c] = (*m[c])[2] / 32;
    r.one[c] = (*m[c])[3] * 255;
  }
  return r;
}

// Eight values at a time in the compiler's vector types, which the AVX2 clones code as one
// register and the others as two.
using Floats = float __attribute__((vector_size(32)));
using Ints = int32_t __attribute__((vector_size(32)));
using Bytes = uint8_t __attribute__((vector_size(8)));
using Pairs = uint8_t __attribute__((vector_size(16)));

// Vectors go in and out of the helpers by reference: a 32-byte vector passed by value would
// change the calling convention of the clones without AVX, which clang refuses.
template <typename V> [[gnu::always_inline]] inline void load(V& v, const void* from) {
  std::memcpy(&v, from, sizeof v);
}

template <typename V> [[gnu::always_inline]] inline void store(void* to, const V& v) {
  std::memcpy(to, &v, sizeof v);
}

// Mixes `pairs` U, V pairs of two chroma rows, in quarters, into U and V apart.
__attribute__((target_clones("avx2", "default"))) void mix_rows(const uint8_t* a, const uint8_t* b,
                                                                float wa, float wb, uint32_t pairs,
                                                                float* u, float* v) {
  uint32_t i = 0;
  for (; i + 8 <= pairs; i += 8) {
    Pairs pa, pb;
    load(pa, a + 2 * i);
    load(pb, b + 2 * i);
#define TO_FLOATS(bytes) __builtin_convertvector(__builtin_convertvector(bytes, Ints), Floats)
    const Floats ua = TO_FLOATS(__builtin_shufflevector(pa, pa, 0, 2, 4, 6, 8, 10, 12, 14));
    const Floats va = TO_FLOATS(__builtin_shufflevector(pa, pa, 1, 3, 5, 7, 9, 11, 13, 15));
    const Floats ub = TO_FLOATS(__builtin_shufflevector(pb, pb, 0, 2, 4, 6, 8, 10, 12, 14));
    const Floats vb = TO_FLOATS(__builtin_shufflevector(pb, pb, 1, 3, 5, 7, 9, 11, 13, 15));
#undef TO_FLOATS
    store(u + i, wa * ua + wb * ub);
    store(v + i, wa * va + wb * vb);
  }
  for (; i < pairs; ++i) {
    u[i] = wa * float(a[2 * i]) + wb * float(b[2 * i]);
    v[i] = wa * float(a[2 * i + 1]) + wb * float(b[2 * i + 1]);
  }
}

// Columns: an even column 2i takes chroma texels i - 1 and i at 1:7, an odd column 2i + 1
// texels i and i + 1 at 5:3; the first and last columns take their own texel whole.
__attribute__((target_clones("avx2", "default"))) void mix_columns(const float* mixed,
                                                                   uint32_t pairs, float* out) {
  out[0] = 8 * mixed[0];
  out[1] = pairs > 1 ? 5 * mixed[0] + 3 * mixed[1] : 8 * mixed[0];
  uint32_t i = 1;
  for (; i + 9 <= pairs; i += 8) {
    Floats l, c, r;
    load(l, mixed + i - 1);
    load(c, mixed + i);
    load(r, mixed + i + 1);
    const Floats even = l + 7 * c, odd = 5 * c + 3 * r;
    store(out + 2 * i, __builtin_shufflevector(even, odd, 0, 8, 1, 9, 2, 10, 3, 11));
    store(out + 2 * i + 8, __builtin_shufflevector(even, odd, 4, 12, 5, 13, 6, 14, 7, 15));
  }
  for (; i + 1 < pairs; ++i) {
    out[2 * i] = mixed[i - 1] + 7 * mixed[i];
    out[2 * i + 1] = 5 * mixed[i] + 3 * mixed[i + 1];
  }
  if (pairs > 1) {
    out[2 * pairs - 2] = mixed[pairs - 2] + 7 * mixed[pairs - 1];
    out[2 * pairs - 1] = 8 * mixed[pairs - 1];
  }
}

[[gnu::always_inline]] inline void level(const Floats& unclamped, Ints& out) {
  Floats value = unclamped < 0.0f ? 0.0f : unclamped;
  value = value > 255.0f ? 255.0f : value;
  out = __builtin_convertvector(value + 0.5f, Ints);
}

inline float level(float value) {
  return float(uint32_t(std::clamp(value, 0.0f, 255.0f) + 0.5f));
}

__attribute__((target_clones("avx2", "default"))) void colour_row(const Rows& r,
                                                                  const uint8_t* luma,
                                                                  const float* u, const float* v,
                                                                  uint32_t count, uint32_t* out) {
  uint32_t x = 0;
  for (; x + 8 <= count; x += 8) {
    Bytes bytes;
    Floats us, vs;
    load(bytes, luma + x);
    load(us, u + x);
    load(vs, v + x);
    const Floats y = __builtin_convertvector(__builtin_convertvector(bytes, Ints), Floats);
    Ints red, green, blue;
    level(r.y[0] * y + r.u[0] * us + r.v[0] * vs + r.one[0], red);
    level(r.y[1] * y + r.u[1] * us + r.v[1] * vs + r.one[1], green);
    level(r.y[2] * y + r.u[2] * us + r.v[2] * vs + r.one[2], blue);
    const Ints pixels = blue | green << 8 | red << 16 | int32_t(0xFF000000u);
    store(out + x, pixels);
  }
  for (; x < count; ++x) {
    const float y = float(luma[x]);
    const auto red = uint32_t(level(r.y[0] * y + r.u[0] * u[x] + r.v[0] * v[x] + r.one[0]));
    const auto green = uint32_t(level(r.y[1] * y + r.u[1] * u[x] + r.v[1] * v[x] + r.one[1]));
    const auto blue = uint32_t(level(r.y[2] * y + r.u[2] * u[x] + r.v[2] * v[x] + r.one[2]));
    out[x] = blue | green << 8 | red << 16 | 0xFF000000u;
  }
}

} // namespace

bool memory_display_fits(const Nv12Planes& p, const ShowConstants& k) {
  return k.taps == 0 && k.shift == 0.125f && p.width >= 2 && p.height >= 2 && p.width % 2 == 0 &&
         p.height % 2 == 0 && k.size[0] == float(p.width) && k.size[1] == float(p.height);
}

void display_in_memory(const Nv12Planes& p, const ShowConstants& k, const MemoryTarget& t) {
  display_in_memory(p, k, t, 0, t.height);
}

void display_in_memory(const Nv12Planes& p, const ShowConstants& k, const MemoryTarget& t,
                       uint32_t first_row, uint32_t end_row) {
  const Rows rows = rows_of(k);
  // The picture's columns and rows that land in the window.
  const int64_t first_x = std::max<int64_t>(0, -int64_t{t.x});
  const int64_t end_x = std::clamp<int64_t>(int64_t{t.width} - t.x, first_x, p.width);
  const int64_t first_y = std::max<int64_t>(0, -int64_t{t.y});
  const int64_t end_y = std::clamp<int64_t>(int64_t{t.height} - t.y, first_y, p.height);

  const uint32_t pairs = p.width / 2;
  std::vector<float> mixed_u(pairs), mixed_v(pairs), u(p.width), v(p.width);
  for (uint32_t ty = first_row; ty < std::min(end_row, t.height); ++ty) {
    auto* out = reinterpret_cast<uint32_t*>(t.pixels + size_t(ty) * t.stride);
    const int64_t py = int64_t{ty} - t.y;
    if (py < first_y || py >= end_y || end_x <= first_x) {
      std::fill(out, out + t.width, BLACK);
      continue;
    }
    const auto row = static_cast<uint32_t>(py);
    const ChromaRows c = chroma_rows(p, row);
    mix_rows(c.a, c.b, c.wa, c.wb, pairs, mixed_u.data(), mixed_v.data());
    mix_columns(mixed_u.data(), pairs, u.data());
    mix_columns(mixed_v.data(), pairs, v.data());
    const auto start = static_cast<uint32_t>(first_x),
               count = static_cast<uint32_t>(end_x - first_x);
    const int64_t left = first_x + t.x; // the window column the first one lands in
    std::fill(out, out + left, BLACK);
    colour_row(rows, p.luma + size_t(row) * p.luma_stride + start, u.data() + start,
               v.data() + start, count, out + left);
    std::fill(out + left + count, out + t.width, BLACK);
  }
}

} // namespace tarvi_screen::watch::present
