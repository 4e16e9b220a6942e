// The picture device: textures in memory with the graphics interfaces' checks, and the copies
// that the decoder, the share and the presentation make between them.
#include "platform/src/encoder/mf_interface.h"
#include "platform/src/gpu/device.h"

#include <gtest/gtest.h>
#include <libyuv/convert_from_argb.h>
#include <random>

namespace tarvi::gpu {
namespace {

TextureDesc desc(uint32_t w, uint32_t h, Format f, uint32_t slices = 1) {
  TextureDesc d;
  d.width = w;
  d.height = h;
  d.format = f;
  d.array_size = slices;
  return d;
}

TEST(GpuDevice, RefusesDescriptionsTheHardwareRefuses) {
  Device device;
  struct Case {
    TextureDesc desc;
    bool ok;
  } cases[] = {
      {desc(1, 1, Format::Bgra8), true},      {desc(0, 4, Format::Bgra8), false},
      {desc(16385, 4, Format::Bgra8), false}, {desc(16384, 2, Format::Nv12), true},
      {desc(63, 64, Format::Nv12), false}, // NV12 needs even sizes
      {desc(64, 64, Format::Nv12, 0), false}, {desc(64, 64, Format::Unknown), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(device.create_texture(c.desc).has_value(), c.ok)
        << c.desc.width << "x" << c.desc.height << " " << format_name(c.desc.format);
  device.fail_next_textures(1);
  EXPECT_FALSE(device.create_texture(desc(4, 4, Format::Bgra8)));
  EXPECT_TRUE(device.create_texture(desc(4, 4, Format::Bgra8)));
}

TEST(GpuDevice, Nv12PlanesAndInitialData) {
  Device device;
  // 4 × 2 luma rows then one row of two Cb Cr pairs, 8 bytes apart.
  std::vector<uint8_t> bytes(8 * 3, 0);
  for (int i = 0; i < 4; ++i)
    bytes[i] = uint8_t(10 + i), bytes[8 + i] = uint8_t(20 + i), bytes[16 + i] = uint8_t(30 + i);
  InitialData initial{bytes, 8};
  auto t = device.create_texture(desc(4, 2, Format::Nv12), &initial);
  ASSERT_TRUE(t);
  const Plane luma = (*t)->plane(0, 0), chroma = (*t)->plane(0, 1);
  EXPECT_EQ(luma.width, 4u);
  EXPECT_EQ(luma.height, 2u);
  EXPECT_EQ(chroma.width, 2u);
  EXPECT_EQ(chroma.height, 1u);
  EXPECT_EQ(chroma.bytes_per_texel, 2u);
  EXPECT_EQ(luma.pitch % 64, 0u);
  EXPECT_EQ(luma.row(1)[3], 23);
  EXPECT_EQ(chroma.row(0)[3], 33);

  EXPECT_TRUE(device.create_shader_view(*t, Format::R8));
  auto chroma_view = device.create_shader_view(*t, Format::Rg8);
  ASSERT_TRUE(chroma_view);
  EXPECT_EQ((*chroma_view)->plane, 1u);
  EXPECT_FALSE(device.create_shader_view(*t)); // NV12 is read by plane
  {
    InitialData short_data{std::span(bytes).first(20), 8};
    EXPECT_FALSE(device.create_texture(desc(4, 2, Format::Nv12), &short_data));
  }
}

// The decoder keeps its pictures in the slices of an array and copies one out for showing.
TEST(GpuDevice, CopiesARegionOfOneArraySliceIntoAnotherTexture) {
  Device device;
  Context context;
  context.set_multithread_protected(true);
  auto dpb = *device.create_texture(desc(8, 4, Format::Nv12, 3));
  auto out = *device.create_texture(desc(8, 4, Format::Nv12));
  for (uint32_t s = 0; s < 3; ++s) {
    auto bytes = dpb->slice_bytes(s);
    std::fill(bytes.begin(), bytes.end(), uint8_t(s + 1));
  }
  ASSERT_TRUE(context.copy_region(out, 0, 0, 0, dpb, 2, Box{0, 0, 6, 2}));
  const Plane luma = out->plane(0, 0), chroma = out->plane(0, 1);
  EXPECT_EQ(luma.row(0)[5], 3);
  EXPECT_EQ(luma.row(1)[5], 3);
  EXPECT_EQ(luma.row(0)[6], 0); // outside the box
  EXPECT_EQ(luma.row(2)[0], 0);
  EXPECT_EQ(chroma.row(0)[5], 3); // three Cb Cr pairs
  EXPECT_EQ(chroma.row(0)[6], 0);
  EXPECT_EQ(chroma.row(1)[0], 0);

  EXPECT_FALSE(context.copy_region(out, 0, 0, 0, dpb, 3));                  // no such slice
  EXPECT_FALSE(context.copy_region(out, 0, 2, 0, dpb, 0));                  // beyond the target
  EXPECT_FALSE(context.copy_region(out, 0, 0, 0, dpb, 0, Box{0, 0, 3, 2})); // odd NV12 box
  auto bgra = *device.create_texture(desc(8, 4, Format::Bgra8));
  EXPECT_FALSE(context.copy_region(bgra, 0, 0, 0, dpb, 0)); // another format
}

TEST(GpuDevice, CopiesBgraRowsToAnOffset) {
  Device device;
  Context context;
  auto from = *device.create_texture(desc(3, 2, Format::Bgra8));
  auto to = *device.create_texture(desc(5, 4, Format::Bgra8));
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t i = 0; i < 12; ++i)
      from->plane(0).row(y)[i] = uint8_t(y * 16 + i + 1);
  ASSERT_TRUE(context.copy_region(to, 0, 2, 1, from, 0, Box{1, 0, 3, 2}));
  EXPECT_EQ(to->plane(0).row(1)[8], 5);       // (1, 0) of the source lands at (2, 1)
  EXPECT_EQ(to->plane(0).row(2)[12 + 3], 28); // (2, 1), last byte
  EXPECT_EQ(to->plane(0).row(1)[7], 0);
  EXPECT_EQ(to->plane(0).row(3)[8], 0);
}

// Large copies and the conversion before the encoder run in parts on the context's helper
// threads; each part must land on its own rows, with nothing left out or written twice.
TEST(GpuDevice, LargePicturesCopyAndConvertInPartsAsWhole) {
  Device device;
  Context context;
  context.set_multithread_protected(true);
  constexpr uint32_t w = 1920, h = 1080;
  auto source = *device.create_texture(desc(w, h, Format::Bgra8));
  std::mt19937 random(7);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t i = 0; i < w * 4; ++i)
      source->plane(0).row(y)[i] = uint8_t(random());

  // Into an offset of a larger picture, as a captured window into the working picture.
  auto target = *device.create_texture(desc(w + 8, h + 6, Format::Bgra8));
  ASSERT_TRUE(context.copy_region(target, 0, 4, 2, source, 0, Box{2, 0, w, h}));
  const Plane to = target->plane(0);
  bool same = true;
  for (uint32_t y = 0; y < h && same; ++y)
    same = std::equal(source->plane(0).row(y) + 8, source->plane(0).row(y) + w * 4,
                      to.row(y + 2) + 16) &&
           std::all_of(to.row(y + 2), to.row(y + 2) + 16, [](uint8_t b) { return b == 0; });
  EXPECT_TRUE(same);
  EXPECT_TRUE(std::all_of(to.row(1), to.row(1) + to.pitch, [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(
      std::all_of(to.row(h + 2), to.row(h + 2) + to.pitch, [](uint8_t b) { return b == 0; }));

  auto nv12 = *device.create_texture(desc(w, h, Format::Nv12));
  ASSERT_TRUE(encoder::mf::convert_to_nv12(context, *source, *nv12));
  std::vector<uint8_t> y(size_t(w) * h), uv(y.size() / 2);
  libyuv::ARGBToNV12(source->plane(0).data, int(source->plane(0).pitch), y.data(), int(w),
                     uv.data(), int(w), int(w), int(h));
  for (uint32_t row = 0; row < h; ++row)
    ASSERT_TRUE(
        std::equal(y.begin() + row * w, y.begin() + (row + 1) * w, nv12->plane(0, 0).row(row)))
        << "luma row " << row;
  for (uint32_t row = 0; row < h / 2; ++row)
    ASSERT_TRUE(
        std::equal(uv.begin() + row * w, uv.begin() + (row + 1) * w, nv12->plane(0, 1).row(row)))
        << "chroma row " << row;
}

} // namespace
} // namespace tarvi::gpu
