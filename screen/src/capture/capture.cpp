#include "screen/src/capture/capture.h"

#include "platform/src/capture/refresh_rate.h"

namespace tarvi_screen::capture {

namespace {

tarvi::capture::Target target_of(const CaptureSource& s) {
  return s.kind == CaptureSource::Kind::Window ? tarvi::capture::Target::Window
                                               : tarvi::capture::Target::Screen;
}

} // namespace

Result<Capture> start_capture(CaptureSource source, const gpu::DeviceRef& device,
                              std::chrono::nanoseconds min_interval,
                              std::shared_ptr<tarvi_common::video::WakeEvent> wake) {
  TRY(backend, tarvi::capture::XCapture::start(target_of(source), source.handle, device,
                                               min_interval, [wake] { wake->signal(); }));
  return Capture(source, std::move(backend));
}

Result<std::optional<CapturedFrame>> Capture::next_frame() {
  TRY(picture, backend_.next());
  if (!picture)
    return std::nullopt;
  return CapturedFrame{picture->width, picture->height, std::move(picture->texture), picture->age};
}

bool source_exists(const CaptureSource& source) {
  return tarvi::capture::source_exists(target_of(source), source.handle);
}

std::optional<uint32_t> refresh_rate(const CaptureSource& source) {
  return tarvi::capture::source_refresh_rate(target_of(source), source.handle);
}

} // namespace tarvi_screen::capture
