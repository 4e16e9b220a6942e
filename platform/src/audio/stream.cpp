#include "platform/src/audio/stream.h"

#include <pthread.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <vector>

namespace tarvi::audio {
namespace {

constexpr std::uint32_t PERIODS_PER_SECOND = 100; // 10 ms periods
// Playback keeps three periods queued at the server: enough against scheduling jitter on a
// loaded machine, little enough for conversation.
constexpr std::uint32_t PLAYBACK_PERIODS_QUEUED = 3;

struct SimpleFree {
  void operator()(pa_simple* s) const { pa_simple_free(s); }
};

bool valid(StreamFormat f) {
  return f.channels >= 1 && f.channels <= PA_CHANNELS_MAX && f.rate >= 1 && f.rate <= PA_RATE_MAX;
}

} // namespace

struct Stream::State {
  std::unique_ptr<pa_simple, SimpleFree> simple;
  std::atomic<bool> stop{false};
  std::size_t period_frames = 0;
  std::uint16_t channels = 0;
  PlaybackCallback play;
  CaptureCallback capture;
  ErrorCallback error;
};

Stream& Stream::operator=(Stream&& other) noexcept {
  if (this != &other) {
    stop();
    state_ = std::move(other.state_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

Stream::Stream() = default;
Stream::Stream(Stream&&) noexcept = default;
Stream::~Stream() {
  stop();
}

void Stream::stop() {
  if (state_)
    state_->stop = true;
  if (thread_.joinable())
    thread_.join();
  state_.reset();
}

namespace {

std::expected<std::unique_ptr<pa_simple, SimpleFree>, StreamError>
connect(const Device& device, StreamFormat format, bool input) {
  if (!valid(format))
    return std::unexpected(StreamError{StreamErrorKind::InvalidArgument, std::nullopt});
  if (device.input != input)
    return std::unexpected(
        StreamError{StreamErrorKind::OperationNotSupported,
                    input ? "Device does not support input" : "Device does not support output"});
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, format.rate, static_cast<std::uint8_t>(format.channels)};
  const std::uint32_t period_bytes =
      static_cast<std::uint32_t>(pa_frame_size(&spec)) * (format.rate / PERIODS_PER_SECOND);
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.prebuf = static_cast<std::uint32_t>(-1);
  if (input) {
    attr.fragsize = period_bytes;
    attr.tlength = attr.minreq = static_cast<std::uint32_t>(-1);
  } else {
    attr.tlength = period_bytes * PLAYBACK_PERIODS_QUEUED;
    attr.minreq = period_bytes;
    attr.fragsize = static_cast<std::uint32_t>(-1);
  }
  int code = 0;
  pa_simple* s = pa_simple_new(nullptr, "tarvi", input ? PA_STREAM_RECORD : PA_STREAM_PLAYBACK,
                               device.name.c_str(), input ? "microphone" : "speakers", &spec,
                               nullptr, &attr, &code);
  if (!s)
    return std::unexpected(pulse_error(code));
  return std::unique_ptr<pa_simple, SimpleFree>(s);
}

void name_thread(const char* name) {
  pthread_setname_np(pthread_self(), name);
}

void run_playback(Stream::State* st) {
  name_thread("speakers");
  std::vector<float> buffer(st->period_frames * st->channels);
  while (!st->stop.load(std::memory_order_relaxed)) {
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    st->play(buffer);
    int code = 0;
    if (pa_simple_write(st->simple.get(), buffer.data(), buffer.size() * sizeof(float), &code) <
        0) {
      if (!st->stop)
        st->error(pulse_error(code));
      return;
    }
  }
}

void run_capture(Stream::State* st) {
  name_thread("microphone");
  std::vector<float> buffer(st->period_frames * st->channels);
  while (!st->stop.load(std::memory_order_relaxed)) {
    int code = 0;
    if (pa_simple_read(st->simple.get(), buffer.data(), buffer.size() * sizeof(float), &code) < 0) {
      if (!st->stop)
        st->error(pulse_error(code));
      return;
    }
    st->capture(buffer);
  }
}

} // namespace

std::expected<Stream, StreamError> open_playback(const Device& device, StreamFormat format,
                                                 PlaybackCallback data, ErrorCallback error) {
  auto simple = connect(device, format, false);
  if (!simple)
    return std::unexpected(simple.error());
  Stream stream;
  stream.state_ = std::make_unique<Stream::State>();
  stream.state_->simple = std::move(*simple);
  stream.state_->period_frames = format.rate / PERIODS_PER_SECOND;
  stream.state_->channels = format.channels;
  stream.state_->play = std::move(data);
  stream.state_->error = std::move(error);
  try {
    stream.thread_ = std::thread(run_playback, stream.state_.get());
  } catch (const std::system_error& e) {
    return std::unexpected(StreamError{StreamErrorKind::ResourceLimit, std::string(e.what())});
  }
  return stream;
}

std::expected<Stream, StreamError> open_capture(const Device& device, StreamFormat format,
                                                CaptureCallback data, ErrorCallback error) {
  if (device.input && valid(format) && device.format.rate != format.rate)
    return std::unexpected(StreamError{StreamErrorKind::ConfigurationNotSupported, std::nullopt});
  auto simple = connect(device, format, true);
  if (!simple)
    return std::unexpected(simple.error());
  Stream stream;
  stream.state_ = std::make_unique<Stream::State>();
  stream.state_->simple = std::move(*simple);
  stream.state_->period_frames = format.rate / PERIODS_PER_SECOND;
  stream.state_->channels = format.channels;
  stream.state_->capture = std::move(data);
  stream.state_->error = std::move(error);
  try {
    stream.thread_ = std::thread(run_capture, stream.state_.get());
  } catch (const std::system_error& e) {
    return std::unexpected(StreamError{StreamErrorKind::ResourceLimit, std::string(e.what())});
  }
  return stream;
}

} // namespace tarvi::audio
