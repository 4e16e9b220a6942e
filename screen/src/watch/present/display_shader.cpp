/*
 * Builds the GLSL source of a vertex and a fragment shader by putting a version line, and for the
 * fragment shader a tap count, in front of fixed bodies. The vertex body turns indices 0, 1 and 2
 * into the corners (-1, -1), (-1, 3) and (3, -1) when `flip` is 1, so a draw needs three vertices
 * and no vertex buffer. The fragment body finds luma as one fetched texel or as a weighted sum
 * divided by the total weight, mixes four chroma texels, and takes each colour as the dot product
 * of its row with (Y, U, V, 1). Nothing here calls GL.
 */
#include "screen/src/watch/present/display_shader.h"

namespace tarvi_screen::watch::present {

namespace {

// After the version line.
const char* const VERTEX_BODY = R"(
// Shows a decoded picture: scaled so that text stays sharp, as RGB.
// One triangle covers the viewport, from the vertex index alone; `at` runs from (0, 0) at the
// top left to (1, 1) at the bottom right. `flip` -1 draws it upside down, for a target whose
// first row is the window's top.
uniform float flip;
out vec2 at;
void main() {
  vec2 corner = vec2(float(gl_VertexID >> 1), float(gl_VertexID & 1)) * 2.0;
  gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
  gl_Position.y *= flip;
  at = vec2(corner.x, 1.0 - corner.y);
}
)";

// After the version line and the number of taps.
const char* const FRAGMENT_BODY = R"(
precision highp float;
precision highp int;
uniform highp sampler2D luma;   // one byte per texel, read texel by texel
uniform highp sampler2D chroma; // U and V, half size
uniform vec4 red;
uniform vec4 green;
uniform vec4 blue;
uniform vec2 size;  // the picture's size in texels
uniform vec2 room;  // the texture's size in texels
uniform vec2 reach; // how far the filter reaches, per axis
uniform float shift;
in vec2 at;
out vec4 colour;

float weight(float t) {
  if (t < 1.0)
    return (1.5 * t - 2.5) * t * t + 1.0;
  if (t < 2.0)
    return ((2.5 - 0.5 * t) * t - 4.0) * t + 2.0;
  return 0.0;
}

// A shrunk picture takes in more texels, so that no detail is skipped; the bilinear filter,
// which would blur text, is not used for luma.
float scaled_luma(vec2 place, int n) {
  vec2 center = place * size - 0.5;
  ivec2 first = ivec2(floor(center)) + 1 - n / 2;
  ivec2 last = max(ivec2(size) - 2, ivec2(0));
  float sum = 0.0;
  float total_x = 0.0;
  float total_y = 0.0;
  for (int i = 0; i < n; i += 2) {
    float x0 = weight(abs(center.x - float(first.x + i)) / reach.x);
    float x1 = weight(abs(center.x - float(first.x + i + 1)) / reach.x);
    total_x += x0 + x1;
  }
  for (int j = 0; j < n; j += 2) {
    float y0 = weight(abs(center.y - float(first.y + j)) / reach.y);
    float y1 = weight(abs(center.y - float(first.y + j + 1)) / reach.y);
    total_y += y0 + y1;
    for (int i = 0; i < n; i += 2) {
      float x0 = weight(abs(center.x - float(first.x + i)) / reach.x);
      float x1 = weight(abs(center.x - float(first.x + i + 1)) / reach.x);
      ivec2 c = clamp(first + ivec2(i, j), ivec2(0), last);
      float t00 = texelFetch(luma, c, 0).r;
      float t10 = texelFetch(luma, c + ivec2(1, 0), 0).r;
      float t01 = texelFetch(luma, c + ivec2(0, 1), 0).r;
      float t11 = texelFetch(luma, c + ivec2(1, 1), 0).r;
      sum += (t00 * x0 + t10 * x1) * y0 + (t01 * x0 + t11 * x1) * y1;
    }
  }
  return sum / (total_x * total_y);
}

// Bilinear in float with the edges clamped: the sampler's own filter may round its weights
// and result to the texture's 8 bits, which the colour rows would magnify.
vec2 bilinear_chroma(vec2 spot) {
  vec2 u = spot - 0.5;
  vec2 f = u - floor(u);
#if GATHER
  // The four texels in two gathers, U and V, at the corner they share; the sampler clamps the
  // edges as the fetches below do. About half the software renderer's cost of four fetches.
  vec4 us = textureGather(chroma, (floor(u) + 1.0) / vec2(textureSize(chroma, 0)), 0);
  vec4 vs = textureGather(chroma, (floor(u) + 1.0) / vec2(textureSize(chroma, 0)), 1);
  vec2 c00 = vec2(us.w, vs.w);
  vec2 c10 = vec2(us.z, vs.z);
  vec2 c01 = vec2(us.x, vs.x);
  vec2 c11 = vec2(us.y, vs.y);
#else
  ivec2 top = ivec2(room / 2.0) - 1;
  ivec2 i = ivec2(floor(u));
  vec2 c00 = texelFetch(chroma, clamp(i, ivec2(0), top), 0).rg;
  vec2 c10 = texelFetch(chroma, clamp(i + ivec2(1, 0), ivec2(0), top), 0).rg;
  vec2 c01 = texelFetch(chroma, clamp(i + ivec2(0, 1), ivec2(0), top), 0).rg;
  vec2 c11 = texelFetch(chroma, clamp(i + ivec2(1, 1), ivec2(0), top), 0).rg;
#endif
  return mix(mix(c00, c10, f.x), mix(c01, c11, f.x), f.y);
}

void main() {
  vec2 place = at;
  float y;
  if (TAPS == 0)
    y = texelFetch(luma, ivec2(min(place * size, size - 1.0)), 0).r;
  else
    y = scaled_luma(place, TAPS);
  vec2 spot = clamp(place * size / 2.0 + vec2(shift, 0.0), vec2(0.5), size / 2.0 - 0.5);
  vec2 uv = bilinear_chroma(spot);
  vec4 yuv = vec4(y, uv, 1.0);
  colour = vec4(clamp(dot(red, yuv), 0.0, 1.0), clamp(dot(green, yuv), 0.0, 1.0),
                clamp(dot(blue, yuv), 0.0, 1.0), 1.0);
}
)";

// The version directive has to come before anything else in a shader, so this text goes first in
// both. GATHER is defined as 0 or 1 rather than left out, because the fragment body tests it with
// #if, and GLSL ES doesn't take an undefined name there as 0. textureGather needs GLSL ES 3.10,
// hence the pairing of the two.
std::string version_line(bool gather) {
  return gather ? "#version 310 es\n#define GATHER 1\n" : "#version 300 es\n#define GATHER 0\n";
}

} // namespace

// The vertex body gathers nothing, yet it needs the flag: GLSL ES links only shaders of the same
// version into a program, so this must get the same value as the fragment shader. Between the
// corners `at` runs linearly: it is 0 at x = -1 and 2 at x = 3, so it is 1 at the viewport's right
// edge, x = 1.
std::string display_vertex_shader(bool gather) {
  return version_line(gather) + VERTEX_BODY;
}

// `taps` must be 0 or even, since the loops take texels in pairs. With 4 taps and a centre at
// 10.3, the first texel is 10 + 1 - 2 = 9 and the loops read 9 to 12, two on each side. An odd
// count would read one texel more than asked and lie off centre.
std::string display_fragment_shader(int32_t taps, bool gather) {
  // TAPS: texels along an axis; 0: each pixel is one texel. A constant, so that the loops
  // unroll and a program holds only its own path: the software renderer runs every branch.
  return version_line(gather) + "const int TAPS = " + std::to_string(taps) + ";\n" + FRAGMENT_BODY;
}

} // namespace tarvi_screen::watch::present
