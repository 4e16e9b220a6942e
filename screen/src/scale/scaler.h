#pragma once
// Scaling pictures down in two passes, first across (changing the width) and then down
// (changing the height). Every output texel is a Catmull-Rom weighed sum of the source texels
// around it, with the kernel stretched by the shrink factor so that no texel is skipped however
// small the picture gets; texels past the picture's edge repeat the edge. Between the passes
// the picture is kept in half-floats. Large pictures are split into bands on a few threads.
#include "screen/src/gpu/gpu.h"
#include "screen/src/scale/band_workers.h"
#include "screen/src/scale/scale_kernels.h"

#include <memory>
#include <vector>

namespace tarvi_screen::scale {

using gpu::Gpu;
using gpu::RenderTarget;
using tarvi::Result;

// The two targets of one scaling job from a source size to a target size.
struct ScaleTargets {
  RenderTarget between; // half-floats, target width × source height
  RenderTarget output;  // B8G8R8A8, target width × target height
  uint32_t source_width = 0, source_height = 0;
  uint32_t width = 0, height = 0;
};

// What one pass computes, from the source length s and the target length d along its axis.
struct PassShape {
  float scale = 1;  // s / d
  int32_t taps = 4; // 2 × ⌈2s / d⌉
  int32_t last = 0; // s − 1
};
PassShape pass_shape(uint32_t source_length, uint32_t target_length);

// The Catmull-Rom cubic at distance x (in source texels, already divided by the scale).
double catmull_rom(double x);

class Scaler {
public:
  Scaler(Gpu gpu, uint32_t threads, const ScaleKernels& kernels);

  // Draws the source scaled along `axis` (0 across, 1 down) into the target of the given size.
  // The source of axis 0 is a B8G8R8A8 view, that of axis 1 the `between` target's view.
  // `source_length` is the picture's length along the axis (the texture may be larger).
  void pass(int axis, const gpu::ShaderViewRef& source, uint32_t source_length,
            const RenderTarget& target, uint32_t width, uint32_t height);

  const Gpu& gpu() const { return gpu_; }
  const ScaleKernels& kernels() const { return kernels_; }

private:
  struct Table {
    uint32_t source_length = 0, target_length = 0;
    PassShape shape;
    std::vector<int32_t> first;  // per output position: its first tap (padded, or clamped row)
    std::vector<float> weights;  // per output position and tap, normalised, times the unit
    std::vector<float> weights4; // the same, each repeated four times (across only)
  };
  const Table& table(int axis, uint32_t source_length, uint32_t target_length);
  void across(const tarvi::gpu::Texture& source, uint32_t source_length, tarvi::gpu::Texture& out,
              uint32_t width, uint32_t height);
  void down(const tarvi::gpu::Texture& source, uint32_t source_length, tarvi::gpu::Texture& out,
            uint32_t width, uint32_t height);

  Gpu gpu_;
  const ScaleKernels& kernels_;
  std::unique_ptr<BandWorkers> workers_;
  std::vector<Table> tables_; // the tables of recent shapes, newest last
};

// Threads: 0 picks a few (up to four) by the processor.
Result<Scaler> make_scaler(const Gpu& gpu, uint32_t threads = 0);
Result<Scaler> make_scaler(const Gpu& gpu, uint32_t threads, const ScaleKernels& kernels);
Result<ScaleTargets> make_scale_targets(const gpu::DeviceRef& device, uint32_t source_width,
                                        uint32_t source_height, uint32_t width, uint32_t height);

// Both passes: the source view (B8G8R8A8) into targets.between, then into targets.output.
void scale_picture(Scaler& scaler, const gpu::ShaderViewRef& source, ScaleTargets& targets);

} // namespace tarvi_screen::scale
