// The two-pass Catmull-Rom scaler against a double-precision reference of the same filter, on
// both kernel forms.
#include "screen/src/scale/scaler.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>

namespace tarvi_screen::scale {
namespace {

using tarvi::gpu::Texture;

// Rows are packed without padding, four bytes to a texel, so row y starts at y * width * 4.
struct Picture {
  uint32_t width, height;
  std::vector<uint8_t> bgra;
};

Picture random_picture(uint32_t w, uint32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  Picture p{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
  for (auto& b : p.bgra)
    b = uint8_t(rng());
  return p;
}

// The filter in double precision: across, saturate, down, saturate, round.
std::vector<double> reference(const Picture& p, uint32_t w, uint32_t h) {
  // One pass along a single axis: 0 changes the width to d, 1 the height, and the other size
  // stays. Texels are three doubles, with alpha left out.
  auto pass = [](const std::vector<double>& in, uint32_t in_w, uint32_t in_h, int axis,
                 uint32_t d) {
    const uint32_t s = axis == 0 ? in_w : in_h;
    // Scale and tap count come from the scaler's own pass_shape; the ScalerShape test checks those
    // against fixed numbers.
    const PassShape shape = pass_shape(s, d);
    const uint32_t out_w = axis == 0 ? d : in_w, out_h = axis == 0 ? in_h : d;
    std::vector<double> out(size_t(out_w) * out_h * 3);
    for (uint32_t y = 0; y < out_h; ++y)
      for (uint32_t x = 0; x < out_w; ++x) {
        const uint32_t along = axis == 0 ? x : y;
        // Maps the middle of an output texel to source coordinates in which texel 0 is centred at
        // 0. For 1920→1280, with scale 1.5 and 6 taps, output 0 gives center 0.25 and first 0 + 1
        // - 3 = -2, so the taps run from -2 to 3.
        const double center = (along + 0.5) * double(shape.scale) - 0.5;
        const int first = int(std::floor(center)) + 1 - shape.taps / 2;
        double sum[3] = {0, 0, 0}, total = 0;
        for (int i = 0; i < shape.taps; ++i) {
          // Taps past an edge read the edge texel again, so -2 and -1 both read 0, yet the weight
          // below uses the unclamped position.
          const int t = std::clamp(first + i, 0, shape.last);
          const double wt = catmull_rom((center - (first + i)) / double(shape.scale));
          const size_t at = axis == 0 ? (size_t(y) * in_w + t) * 3 : (size_t(t) * in_w + x) * 3;
          for (int c = 0; c < 3; ++c)
            sum[c] += wt * in[at + c];
          total += wt;
        }
        // Dividing by the sum of the weights keeps a flat area at its level. The clamp matters
        // because Catmull-Rom has negative lobes and can overshoot, and it acts in each pass,
        // before the next one reads the values.
        for (int c = 0; c < 3; ++c)
          out[(size_t(y) * out_w + x) * 3 + c] = std::clamp(sum[c] / total, 0.0, 1.0);
      }
    return out;
  };
  std::vector<double> in(size_t(p.width) * p.height * 3);
  for (size_t i = 0; i < size_t(p.width) * p.height; ++i)
    for (int c = 0; c < 3; ++c)
      in[i * 3 + c] = p.bgra[i * 4 + c] / 255.0;
  auto between = pass(in, p.width, p.height, 0, w);
  auto out = pass(between, w, p.height, 1, h);
  for (auto& v : out)
    v *= 255;
  return out;
}

class ScalerTest : public ::testing::Test {
protected:
  void SetUp() override { gpu_ = *gpu::open_gpu(nullptr); }

  // Scales the picture, placed in the top left of a texture of texture_w × texture_h whose
  // other texels are white, to w × h; gives the output's B8G8R8A8 bytes.
  std::vector<uint8_t> scale(const Picture& p, uint32_t w, uint32_t h, const ScaleKernels& k,
                             uint32_t threads = 1, uint32_t texture_w = 0, uint32_t texture_h = 0) {
    tarvi::gpu::TextureDesc desc;
    desc.width = std::max(texture_w, p.width);
    desc.height = std::max(texture_h, p.height);
    desc.format = gpu::Format::Bgra8;
    auto source = *gpu::make_texture(gpu_.device, desc);
    auto plane = source->plane(0);
    for (uint32_t y = 0; y < plane.height; ++y)
      std::fill_n(plane.row(y), plane.row_bytes(), uint8_t(255));
    for (uint32_t y = 0; y < p.height; ++y)
      std::copy_n(p.bgra.data() + size_t(y) * p.width * 4, p.width * 4, plane.row(y));
    auto scaler = *make_scaler(gpu_, threads, k);
    // The targets get the picture's size, not the texture's; this is the only place where the
    // scaler is told where the picture ends inside a larger texture.
    auto targets = *make_scale_targets(gpu_.device, p.width, p.height, w, h);
    scale_picture(scaler, *gpu::make_shader_view(gpu_.device, source), targets);
    std::vector<uint8_t> out;
    auto o = targets.output.texture->plane(0);
    for (uint32_t y = 0; y < h; ++y)
      out.insert(out.end(), o.row(y), o.row(y) + size_t(w) * 4);
    return out;
  }

  // The scalar form is always listed; the AVX2 pointer can be null, so it is tested before it is
  // added.
  std::vector<const ScaleKernels*> kernels() const {
    std::vector<const ScaleKernels*> k{&scalar_scale_kernels()};
    if (avx2_scale_kernels())
      k.push_back(avx2_scale_kernels());
    return k;
  }

  gpu::Gpu gpu_;
};

TEST(ScalerShape, TapsGrowWithTheShrink) {
  struct Case {
    // The expected taps are four times the scale, rounded up to an even count: 1.5 gives 6, 3
    // gives 12, and 481/480 gives just over 4 and so 6.
    uint32_t s, d;
    float scale;
    int taps;
  } cases[] = {{1920, 1280, 1.5f, 6}, {1080, 720, 1.5f, 6}, {500, 500, 1.0f, 4},
               {1000, 500, 2.0f, 8},  {900, 300, 3.0f, 12}, {481, 480, 481 / 480.0f, 6}};
  for (const Case& c : cases) {
    const PassShape p = pass_shape(c.s, c.d);
    EXPECT_EQ(p.scale, c.scale) << c.s << "→" << c.d;
    EXPECT_EQ(p.taps, c.taps) << c.s << "→" << c.d;
    EXPECT_EQ(p.last, int(c.s) - 1);
  }
}

TEST_F(ScalerTest, TheSameSizeGivesThePictureBack) {
  const Picture p = random_picture(37, 23, 1);
  for (const ScaleKernels* k : kernels()) {
    const auto out = scale(p, 37, 23, *k);
    // Every fourth byte is alpha, which must come out as 255 although the source's alpha is
    // random; the colours must match exactly.
    for (size_t i = 0; i < out.size(); ++i)
      ASSERT_EQ(out[i], i % 4 == 3 ? 255 : p.bgra[i]) << k->name << " byte " << i;
  }
}

// The picture lies in a larger, white texture: nothing past its edge may leak in.
TEST_F(ScalerTest, EveryTexelIsWithinOneOfTheReference) {
  struct Case {
    // A texture size of 0 leaves no margin, as scale() takes the larger of it and the picture's
    // size. The 60 × 40 picture in an 80 × 50 texture has white to its right and below.
    uint32_t sw, sh, w, h, texture_w, texture_h;
  } cases[] = {{97, 61, 40, 33, 0, 0},   {64, 64, 21, 64, 0, 0},   {200, 120, 199, 119, 0, 0},
               {60, 40, 25, 17, 80, 50}, {30, 20, 30, 20, 64, 64}, {90, 90, 1, 1, 0, 0}};
  for (const Case& c : cases) {
    const Picture p = random_picture(c.sw, c.sh, c.sw * 31 + c.h);
    const auto want = reference(p, c.w, c.h);
    for (const ScaleKernels* k : kernels()) {
      const auto got = scale(p, c.w, c.h, *k, 1, c.texture_w, c.texture_h);
      for (size_t i = 0; i < size_t(c.w) * c.h; ++i) {
        for (int ch = 0; ch < 3; ++ch)
          ASSERT_LE(std::abs(got[i * 4 + ch] - want[i * 3 + ch]), 1.0)
              << k->name << " " << c.sw << "x" << c.sh << "→" << c.w << "x" << c.h << " texel "
              << i;
        ASSERT_EQ(got[i * 4 + 3], 255);
      }
    }
  }
}

TEST_F(ScalerTest, VectorAndScalarFormsAgreeOnOneAndSeveralThreads) {
  if (!avx2_scale_kernels())
    GTEST_SKIP() << "no AVX2 here";
  struct Case {
    uint32_t sw, sh, w, h;
  } cases[] = {{1024, 600, 700, 400}, {333, 217, 101, 77}, {1920, 1080, 1280, 720}};
  for (const Case& c : cases) {
    const Picture p = random_picture(c.sw, c.sh, c.w);
    const auto scalar = scale(p, c.w, c.h, scalar_scale_kernels());
    // Equality here is byte for byte, without the tolerance used against the reference: neither
    // the vector form nor the split over 4 threads may change a single rounding.
    EXPECT_EQ(scale(p, c.w, c.h, *avx2_scale_kernels()), scalar) << c.sw << "x" << c.sh;
    EXPECT_EQ(scale(p, c.w, c.h, *avx2_scale_kernels(), 4), scalar) << c.sw << "x" << c.sh;
  }
}

} // namespace
} // namespace tarvi_screen::scale
