#include "screen/src/capture/capture.h"

#include "platform/src/capture/refresh_rate.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tarvi_screen::capture {

namespace {

using Clock = std::chrono::steady_clock;

tarvi::capture::Target target_of(const CaptureSource& s) {
  return s.kind == CaptureSource::Kind::Window ? tarvi::capture::Target::Window
                                               : tarvi::capture::Target::Screen;
}

} // namespace

// The thread "capture": reads each picture the backend announces into a free pool texture and
// keeps the newest one until the caller takes it (an older one not taken yet goes back to the
// pool). The backend's pool has room for the picture being read, the one kept and the one the
// caller still holds.
struct Capture::Reader {
  std::shared_ptr<tarvi_common::video::WakeEvent> wake;

  std::mutex mutex; // guards what follows
  std::condition_variable cv;
  bool wanted = true; // the backend announced something since the last read
  bool stop = false;
  std::optional<tarvi::capture::Picture> ready;
  Clock::time_point read_at;
  bool resized = false; // the caller is told once with no picture
  std::optional<tarvi::Error> failed;
  uint32_t width = 1, height = 1;

  // Declared last: it goes first, so that its event thread never calls into a reader that is
  // gone.
  std::optional<tarvi::capture::XCapture> backend;
  std::thread thread;

  explicit Reader(std::shared_ptr<tarvi_common::video::WakeEvent> w) : wake(std::move(w)) {}
  ~Reader() {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    cv.notify_one();
    if (thread.joinable())
      thread.join();
    backend.reset();
  }

  void announce() {
    {
      std::lock_guard lock(mutex);
      wanted = true;
    }
    cv.notify_one();
  }

  void run() {
    for (;;) {
      {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return stop || wanted; });
        if (stop)
          return;
        wanted = false;
      }
      const uint32_t w = backend->width(), h = backend->height();
      auto got = backend->next();
      const auto now = Clock::now();
      bool tell = false;
      {
        std::lock_guard lock(mutex);
        if (!got) {
          failed = got.error();
          tell = true;
        } else if (*got) {
          ready = std::move(**got);
          read_at = now;
          tell = true;
        } else if (backend->width() != w || backend->height() != h) {
          ready.reset();
          resized = true;
          tell = true;
        } else if (backend->closed()) {
          tell = true;
        }
        width = backend->width();
        height = backend->height();
      }
      if (tell)
        wake->signal();
    }
  }
};

Result<Capture> start_capture(CaptureSource source, const gpu::DeviceRef& device,
                              std::chrono::nanoseconds min_interval,
                              std::shared_ptr<tarvi_common::video::WakeEvent> wake) {
  auto reader = std::make_unique<Capture::Reader>(std::move(wake));
  Capture::Reader* raw = reader.get();
  TRY(backend, tarvi::capture::XCapture::start(target_of(source), source.handle, device,
                                               min_interval, [raw] { raw->announce(); }));
  reader->width = backend.width();
  reader->height = backend.height();
  reader->backend.emplace(std::move(backend));
  reader->thread = std::thread([raw] { raw->run(); });
  return Capture(source, std::move(reader));
}

Capture::Capture(CaptureSource s, std::unique_ptr<Reader> r) : source_(s), reader_(std::move(r)) {}
Capture::Capture(Capture&&) noexcept = default;
Capture& Capture::operator=(Capture&&) noexcept = default;
Capture::~Capture() = default;

Result<std::optional<CapturedFrame>> Capture::next_frame() {
  Reader& r = *reader_;
  std::optional<tarvi::capture::Picture> picture;
  Clock::time_point read_at;
  {
    std::lock_guard lock(r.mutex);
    if (r.failed)
      return std::unexpected(*std::exchange(r.failed, std::nullopt));
    if (std::exchange(r.resized, false) || r.backend->closed())
      return std::nullopt;
    picture = std::exchange(r.ready, std::nullopt);
    read_at = r.read_at;
  }
  if (!picture)
    return std::nullopt;
  // The reader may have waited for a free texture while this one was held.
  r.announce();
  const auto waited = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - read_at);
  return CapturedFrame{picture->width, picture->height, std::move(picture->texture),
                       picture->age + waited};
}

bool Capture::closed() const {
  return reader_->backend->closed();
}
uint32_t Capture::width() const {
  std::lock_guard lock(reader_->mutex);
  return reader_->width;
}
uint32_t Capture::height() const {
  std::lock_guard lock(reader_->mutex);
  return reader_->height;
}

bool source_exists(const CaptureSource& source) {
  return tarvi::capture::source_exists(target_of(source), source.handle);
}

std::optional<uint32_t> refresh_rate(const CaptureSource& source) {
  return tarvi::capture::source_refresh_rate(target_of(source), source.handle);
}

} // namespace tarvi_screen::capture
