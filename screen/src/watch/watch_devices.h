#pragma once
// What one watch attempt opens: a picture device that can decode HEVC, its decoder, and the
// presenter that draws decoded pictures into the picture window. The program's devices are
// the decoder and the window's GL drawing; tests give scripted ones.
#include "platform/src/error.h"
#include "screen/src/watch/stage_shared.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tarvi_screen::watch {

// A decoded picture: NV12 planes that stay valid until the next decode on the same decoder.
struct DecodedFrame {
  const void* texture = nullptr; // identity of the decoder's picture buffer
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t room_width = 0; // of the buffer, at least the picture's size
  uint32_t room_height = 0;
  const uint8_t* luma = nullptr;
  size_t luma_stride = 0;
  const uint8_t* chroma = nullptr; // interleaved U and V, half size
  size_t chroma_stride = 0;
  bool full_range = false;
  bool bt709 = true;
};

class PictureDecoder {
public:
  virtual ~PictureDecoder() = default;
  // Decodes one coded picture; the frame it gives lives until the next call.
  virtual tarvi::Result<DecodedFrame> decode(std::span<const uint8_t> picture) = 0;
};

class PicturePresenter {
public:
  virtual ~PicturePresenter() = default;
  // Takes a decoded picture as the one to draw.
  virtual tarvi::Result<> hand_over(const DecodedFrame& frame) = 0;
  // Draws the picture last handed over at the placement in the stage; nothing before one.
  virtual tarvi::Result<> present() = 0;
};

// One picture device that might decode.
struct DeviceChoice {
  std::string name;
  std::shared_ptr<void> device; // what the devices need to open on it
};

class WatchDevices {
public:
  virtual ~WatchDevices() = default;
  // The devices to try, the one that shows `window` first.
  virtual tarvi::Result<std::vector<DeviceChoice>> candidates(uint64_t window) = 0;
  virtual tarvi::Result<std::unique_ptr<PictureDecoder>> open_decoder(const DeviceChoice&) = 0;
  virtual tarvi::Result<std::unique_ptr<PicturePresenter>>
  open_presenter(const DeviceChoice&, uint64_t window, StageSharedHandle stage) = 0;
};

} // namespace tarvi_screen::watch
