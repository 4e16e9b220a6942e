#pragma once
// What the source listing sends to the share dialog: the list of sources at once, then the
// small picture of each as it is made.
#include "screen/src/capture/capture_source.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tarvi_screen::sources {

// One capturable source: "Screen {}", "Whole screen" or the window's title; for a monitor its
// size ("{} × {}, main" or "{} × {}"), for a window the name of its program or nothing.
struct SourceEntry {
  capture::CaptureSource source;
  std::string name;
  std::string detail;
  bool operator==(const SourceEntry&) const = default;
};

struct SourceList {
  std::vector<SourceEntry> entries; // monitors first
};

// RGBA, alpha 255, rows top to bottom without gaps.
struct SourcePicture {
  capture::CaptureSource source;
  std::vector<uint8_t> pixels;
  uint32_t width = 0, height = 0;
};

using SourceMessage = std::variant<SourceList, SourcePicture>;

} // namespace tarvi_screen::sources
