#pragma once
// The inner loops of the two scaling passes. Each output texel is a weighed sum of `taps`
// source texels; the weights of a position are already normalised (and carry the 1/255 or 255
// that turns bytes into 0..1 values and back). Between the passes texels are four half-floats
// (b, g, r, 1). A scalar form always exists; an AVX2 form is picked at run time when the
// processor has it (with FMA and F16C), and both give the same results.
#include <cstddef>
#include <cstdint>

namespace tarvi_screen::scale {

// Across: one row of B8G8R8A8 texels, padded so that every tap lies inside it, to one row of
// half-float texels, each sum clamped to 0..1. Output x reads the `taps` texels from
// `first[x]` on; `weight4[(x * taps + i) * 4 + c]` is the weight of its tap i, repeated for the
// four channels c. `taps` is even.
using AcrossRow = void (*)(const uint8_t* padded, uint16_t* target, uint32_t width, uint32_t taps,
                           const int32_t* first, const float* weight4);
// Down: `taps` rows of half-float texels, weighed and summed into one row of B8G8R8A8 texels,
// clamped, rounded to nearest, alpha 255.
using DownRow = void (*)(const uint16_t* const* rows, const float* weight, uint32_t taps,
                         uint8_t* target, uint32_t width);

struct ScaleKernels {
  const char* name;
  AcrossRow across;
  DownRow down;
};

const ScaleKernels& scalar_scale_kernels();
// Null when the processor lacks AVX2, FMA or F16C.
const ScaleKernels* avx2_scale_kernels();
const ScaleKernels& best_scale_kernels();

// Half-float conversions of the scalar form (round to nearest even), shared with tests.
uint16_t to_half(float v);
float from_half(uint16_t h);

} // namespace tarvi_screen::scale
