/*
 * Supplies the program's own WatchDevices: one device choice that carries no handle, and a GL
 * presenter tied to the picture window and the shared stage. Failures come back as Result errors
 * for the caller to handle.
 */
#include "screen/src/watch/program_devices.h"

#include "screen/src/watch/present/gl_presenter.h"

namespace tarvi_screen::watch {

namespace {

class ProgramDevices : public WatchDevices {
public:
  tarvi::Result<std::vector<DeviceChoice>> candidates(uint64_t) override {
    // Pictures are decoded and kept in memory; the one device is the computer itself.
    return std::vector<DeviceChoice>{{"the computer's own", nullptr}};
  }
  tarvi::Result<std::unique_ptr<PictureDecoder>> open_decoder(const DeviceChoice&) override {
    return tarvi::fail("there's no HEVC decoder in this build");
  }
  tarvi::Result<std::unique_ptr<PicturePresenter>>
  open_presenter(const DeviceChoice&, uint64_t window, StageSharedHandle stage) override {
    // The presenter gets its own share of the stage, which stays alive as long as either side
    // holds it.
    auto opened = present::GlPresenter::open(window, std::move(stage));
    if (!opened)
      return std::unexpected(std::move(opened).error());
    // Ownership passes from the concrete presenter to the interface pointer.
    return std::unique_ptr<PicturePresenter>(std::move(*opened));
  }
};

} // namespace

std::shared_ptr<WatchDevices> program_watch_devices() {
  return std::make_shared<ProgramDevices>();
}

} // namespace tarvi_screen::watch
