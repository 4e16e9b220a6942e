// Choosing the graphics adapter: by the monitor it shows, the default hardware adapter, the
// next one that opens, and the vendor that decides between the encoders.
#include "screen/src/gpu/gpu.h"

#include <gtest/gtest.h>

namespace tarvi_screen::gpu {
namespace {

using tarvi::gpu::AdapterDesc;

// The adapter list is global state shared by all tests in the process, so it's reset both before a
// test and after it; otherwise an added or broken adapter would reach the next one.
class GpuSelection : public ::testing::Test {
protected:
  void SetUp() override { tarvi::gpu::reset_adapters(); }
  void TearDown() override { tarvi::gpu::reset_adapters(); }
  static AdapterDesc adapter(std::u16string name, std::vector<uint64_t> monitors = {}) {
    AdapterDesc d;
    d.description = std::move(name);
    d.monitors = std::move(monitors);
    return d;
  }
};

TEST_F(GpuSelection, TheOwnAdapterIsHardwareAndNotNvidia) {
  auto gpu = open_gpu(nullptr);
  ASSERT_TRUE(gpu);
  EXPECT_FALSE(gpu->is_nvidia);
  EXPECT_TRUE(gpu->context->multithread_protected());
  EXPECT_FALSE(gpu->name.empty());
  // The list remembers its position: each call goes on after the adapter returned last, so with
  // one hardware adapter the second call finds nothing.
  AdapterList list = *list_adapters();
  EXPECT_TRUE(next_hardware_gpu(list));
  EXPECT_FALSE(next_hardware_gpu(list));
}

TEST_F(GpuSelection, OpensTheAdapterThatShowsTheMonitor) {
  auto nvidia = tarvi::gpu::nvidia_adapter();
  // Monitor 9 is second in the adapter's list, so looking at the first monitor alone would miss
  // it.
  nvidia.monitors = {7, 9};
  tarvi::gpu::add_adapter(nvidia);
  EXPECT_TRUE(open_gpu_for_monitor(9)->is_nvidia);  // the second adapter, not the default
  EXPECT_FALSE(open_gpu_for_monitor(5)->is_nvidia); // shown by none: the default adapter

  tarvi::gpu::reset_adapters();
  auto broken = adapter(u"broken", {9});
  // An adapter that shows the monitor but doesn't open is an error; the default adapter isn't used
  // in its place.
  broken.fails_to_open = true;
  tarvi::gpu::add_adapter(broken);
  auto failed = open_gpu_for_monitor(9);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text().starts_with("opening the GPU: ")) << failed.error().text();

  // Monitor 5 was served by the default adapter above; without a factory even that fails.
  tarvi::gpu::set_factory_fails(true);
  EXPECT_FALSE(open_gpu_for_monitor(5));
}

TEST_F(GpuSelection, NextHardwareGpuSkipsSoftwareAndBrokenAdapters) {
  tarvi::gpu::reset_adapters();
  auto software = adapter(u"software");
  software.flags = tarvi::gpu::ADAPTER_FLAG_SOFTWARE;
  auto broken = adapter(u"broken");
  broken.fails_to_open = true;
  auto nameless = adapter(u"no description");
  nameless.desc_fails = true;
  // The second argument puts the adapter ahead of the own one, so the three unusable ones are met
  // first.
  tarvi::gpu::add_adapter(software, true);
  tarvi::gpu::add_adapter(broken, true);
  tarvi::gpu::add_adapter(nameless, true);
  tarvi::gpu::add_adapter(tarvi::gpu::nvidia_adapter());
  AdapterList list = *list_adapters();
  auto first = next_hardware_gpu(list);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->is_nvidia); // the own adapter, after the three skipped
  auto second = next_hardware_gpu(list);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->is_nvidia);
  EXPECT_FALSE(next_hardware_gpu(list));
}

TEST(GpuAdapterName, KeepsAll128UnitsAndDropsOnlyTrailingNuls) {
  // With the added b the name has 129 units and is cut after 128, although no NUL ends it.
  std::u16string full(128, u'a');
  EXPECT_EQ(adapter_name(full + u"b"), std::string(128, 'a'));
  // The length 7 is given because the constructor would otherwise stop at the first NUL and leave
  // nothing to trim.
  EXPECT_EQ(adapter_name(std::u16string(u"Card\0\0\0", 7)), "Card");
  // é becomes two bytes, the lone surrogate becomes U+FFFD in three bytes, and the x after it is
  // kept.
  EXPECT_EQ(adapter_name(u"\u00e9\xd800x"), "\xc3\xa9\xef\xbf\xbdx");
}

TEST(GpuRenderTarget, IsReadAndWrittenThroughItsViews) {
  auto gpu = *open_gpu(nullptr);
  auto target = make_render_target(gpu.device, Format::Bgra8, 6, 4);
  ASSERT_TRUE(target);
  // Both views must be of the one texture, so that what is drawn through one can be read through
  // the other.
  EXPECT_EQ(target->shader_view->texture, target->texture);
  EXPECT_EQ(target->target_view->texture, target->texture);
  EXPECT_EQ(target->texture->desc().bind_flags, 0x28u);
  EXPECT_FALSE(make_render_target(gpu.device, Format::Bgra8, 0, 4));
}

} // namespace
} // namespace tarvi_screen::gpu
