#pragma once
// Draws decoded pictures into the picture window with GL: the luma and chroma planes become
// two textures (remade only when the picture buffer's size changes), the display shader draws
// them at the placement the stage shares (one program per number of taps, made when first
// needed), and the buffers swap without waiting. Where a software renderer draws and the
// window's pixels are in shared memory, a picture shown 1:1 is put there by the processor
// instead (the same arithmetic at a small part of the cost), and the planes are kept in memory
// and go to the textures only when GL draws.
#include "platform/src/thread/row_workers.h"
#include "platform/src/window/gl_surface.h"
#include "screen/src/watch/present/show_constants.h"
#include "screen/src/watch/watch_devices.h"

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace tarvi_screen::watch::present {

class GlPresenter : public PicturePresenter {
public:
  // Opens GL on `window` for the calling thread.
  static tarvi::Result<std::unique_ptr<GlPresenter>> open(uint64_t window, StageSharedHandle stage);
  ~GlPresenter() override;

  tarvi::Result<> hand_over(const DecodedFrame& frame) override;
  tarvi::Result<> present() override;
  // Draws with GL without showing, for measuring the drawing alone.
  tarvi::Result<> draw();

private:
  GlPresenter() = default;
  tarvi::Result<uint32_t> program_for(int32_t taps);
  StagePlacement placement() const;
  ShowConstants constants(const StagePlacement& at) const;
  void upload_kept();
  // Puts the picture 1:1 into the window's memory; false when that doesn't fit it.
  tarvi::Result<bool> show_in_memory(const StagePlacement& at);

  std::unique_ptr<tarvi::window::GlSurface> surface_;
  StageSharedHandle stage_;
  bool gather_ = false; // the context has OpenGL ES 3.1
  uint32_t vertex_shader_ = 0;
  std::array<uint32_t, 9> programs_{}; // by taps / 2: 0 (one texel a pixel), 4, 6 .. 16
  uint32_t vertex_array_ = 0;
  uint32_t luma_ = 0;
  uint32_t chroma_ = 0;
  uint32_t room_width_ = 0;
  uint32_t room_height_ = 0;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  std::optional<std::pair<bool, bool>> picture_flags_; // full range, BT.709
  // With the window's pixels in memory: the last picture's planes, packed, and whether the
  // textures hold them yet.
  std::vector<uint8_t> kept_luma_;
  std::vector<uint8_t> kept_chroma_;
  bool uploaded_ = true;
  std::unique_ptr<tarvi::platform::RowWorkers> rows_; // made with the first picture drawn in memory
};

} // namespace tarvi_screen::watch::present
