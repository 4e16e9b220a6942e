#include "platform/src/audio/stream.h"

#include <algorithm>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <vector>

namespace tarvi::audio {
namespace {

constexpr std::uint32_t PERIODS_PER_SECOND = 100; // 10 ms: playback's period, capture's unit
// Playback keeps two periods queued at the server, so what is written plays about 10 ms later;
// each underrun adds a period, up to six, so a loaded machine trades latency for clean sound.
// The echo canceller needs what is written to lead its echo in the microphone: with the
// speakers looped straight into a microphone, one period queued would not be enough.
constexpr std::uint32_t PLAYBACK_PERIODS_QUEUED = 2;
constexpr std::uint32_t PLAYBACK_PERIODS_QUEUED_MAX = 6;
// What a resting playback stream asks the server for: 60 ms at 10 ms requests, which lets the
// sink run in 20 ms blocks. Asked for its shortest latency, a sink runs in its shortest blocks
// even with nothing playing (half a millisecond on a null sink), and a monitor of it, taken as
// a microphone, hands each one over: two thousand wake-ups a second in a quiet voice room.
constexpr std::uint32_t RESTING_PERIODS_QUEUED = 6;
// Capture periods handed over late, by 10 ms or more, because the server's fragments end
// elsewhere, after which a capture stream asks for 10 ms fragments: one may be a stray split.
constexpr std::uint32_t LATE_PERIODS_BEFORE_SHORT_FRAGMENTS = 2;
constexpr std::chrono::milliseconds CAPTURE_PERIOD_MAX{100};

bool valid(StreamFormat f) {
  return f.channels >= 1 && f.channels <= PA_CHANNELS_MAX && f.rate >= 100 && f.rate <= PA_RATE_MAX;
}

} // namespace

// One stream with a PulseAudio main loop of its own: its thread runs the data callbacks.
struct Stream::State {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  bool input = false;
  bool running = false; // set once the stream is ready; failures after it go to `error`
  bool failed = false;  // the error callback was called: no more data callbacks
  std::size_t period_frames = 0;
  std::size_t block_frames = 0; // 10 ms
  std::uint32_t periods_queued = PLAYBACK_PERIODS_QUEUED;
  std::uint16_t channels = 0;
  std::vector<float> buffer;      // one period
  std::size_t filled = 0;         // capture: samples of the period gathered so far
  std::uint32_t late_periods = 0; // capture: see LATE_PERIODS_BEFORE_SHORT_FRAGMENTS
  PlaybackCallback play;
  CaptureCallback capture;
  ErrorCallback error;
  std::shared_ptr<PlaybackRest> rest; // playback only, may be null
  pa_defer_event* wake = nullptr;     // ends a rest on the loop's thread
  bool corked = false;                // paused at the server by `rest`; under the loop's lock
  bool waking = false;                // the playing buffer sizes are being asked back

  ~State();

  void fail(const StreamError& e) {
    if (failed)
      return;
    failed = true;
    if (error)
      error(e);
  }
};

// The stream's side of its PlaybackRest.
struct PlaybackRest::Access {
  static void bind(PlaybackRest& r, Stream::State* st) {
    std::lock_guard bound(r.bound_lock_);
    r.stream_ = st;
    r.asked_ = false;
    r.woken_ = false;
    r.may_rest_ = false;
  }
  static void unbind(PlaybackRest& r, const Stream::State* st) {
    std::lock_guard bound(r.bound_lock_);
    if (r.stream_ == st)
      r.stream_ = nullptr;
  }
  // Before the data callback: wake-ups before it are seen by it.
  static void before_data(PlaybackRest& r) {
    r.asked_ = false;
    r.woken_ = false;
  }
  // After it: whether to pause now. A wake that comes meanwhile sees `may_rest_` or is seen here.
  static bool take_rest(PlaybackRest& r) {
    if (!r.asked_.exchange(false))
      return false;
    r.may_rest_ = true;
    if (r.woken_.exchange(false)) {
      r.may_rest_ = false;
      return false;
    }
    return true;
  }
};

void PlaybackRest::wake() {
  woken_ = true;
  if (!may_rest_)
    return;
  std::lock_guard bound(bound_lock_);
  auto* st = static_cast<Stream::State*>(stream_);
  if (!st)
    return;
  pa_threaded_mainloop_lock(st->loop);
  if (st->corked && st->wake) {
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(st->loop);
    api->defer_enable(st->wake, 1);
  }
  may_rest_ = false;
  pa_threaded_mainloop_unlock(st->loop);
}

Stream::State::~State() {
  if (rest)
    PlaybackRest::Access::unbind(*rest, this);
  if (loop)
    pa_threaded_mainloop_stop(loop);
  if (wake)
    pa_threaded_mainloop_get_api(loop)->defer_free(wake);
  if (stream) {
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
  }
  if (context) {
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
  if (loop)
    pa_threaded_mainloop_free(loop);
}

namespace {

void on_context_state(pa_context*, void* userdata) {
  auto* st = static_cast<Stream::State*>(userdata);
  pa_threaded_mainloop_signal(st->loop, 0);
}

void on_stream_state(pa_stream* s, void* userdata) {
  auto* st = static_cast<Stream::State*>(userdata);
  const pa_stream_state_t state = pa_stream_get_state(s);
  if (st->running && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED))
    st->fail(pulse_error(pa_context_errno(st->context)));
  pa_threaded_mainloop_signal(st->loop, 0);
}

void on_context_lost(pa_context* c, void* userdata) {
  auto* st = static_cast<Stream::State*>(userdata);
  const pa_context_state_t state = pa_context_get_state(c);
  if (st->running && !PA_CONTEXT_IS_GOOD(state))
    st->fail(pulse_error(pa_context_errno(c)));
  pa_threaded_mainloop_signal(st->loop, 0);
}

// A playback stream's buffer sizes with `periods` of its periods queued.
pa_buffer_attr playback_attr(const Stream::State& st, std::uint32_t periods) {
  const auto period_bytes = static_cast<std::uint32_t>(st.buffer.size() * sizeof(float));
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.tlength = period_bytes * periods;
  attr.minreq = period_bytes;
  attr.fragsize = static_cast<std::uint32_t>(-1);
  return attr;
}

void on_writable(pa_stream* s, std::size_t bytes, void* userdata) {
  auto* st = static_cast<Stream::State*>(userdata);
  const std::size_t period_bytes = st->buffer.size() * sizeof(float);
  while (bytes >= period_bytes && !st->failed && !st->corked) {
    if (st->rest)
      PlaybackRest::Access::before_data(*st->rest);
    std::fill(st->buffer.begin(), st->buffer.end(), 0.0f);
    st->play(st->buffer);
    // A silent period that asks for a rest is kept back instead: written when the stream wakes,
    // the next period then plays after one period queued, as it would in a running stream.
    if (st->rest && PlaybackRest::Access::take_rest(*st->rest)) {
      if (pa_operation* op = pa_stream_cork(s, 1, nullptr, nullptr))
        pa_operation_unref(op);
      st->corked = true;
      const pa_buffer_attr resting = playback_attr(*st, RESTING_PERIODS_QUEUED);
      if (pa_operation* op = pa_stream_set_buffer_attr(s, &resting, nullptr, nullptr))
        pa_operation_unref(op);
      return;
    }
    if (pa_stream_write(s, st->buffer.data(), period_bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
      st->fail(pulse_error(pa_context_errno(st->context)));
      return;
    }
    bytes -= period_bytes;
  }
}

// The stream plays on, and the periods the server asked for meanwhile are written at once.
void play_on(Stream::State* st) {
  st->waking = false;
  if (!st->corked || st->failed)
    return;
  st->corked = false;
  if (pa_operation* op = pa_stream_cork(st->stream, 0, nullptr, nullptr))
    pa_operation_unref(op);
  const std::size_t writable = pa_stream_writable_size(st->stream);
  if (writable != static_cast<std::size_t>(-1))
    on_writable(st->stream, writable, st);
}

void on_playing_sizes(pa_stream*, int, void* userdata) {
  play_on(static_cast<Stream::State*>(userdata));
}

// The end of a rest, on the loop's thread. The playing buffer sizes come back first: written
// before the server has them, the stream would fill the resting ones and play that much later.
void on_wake(pa_mainloop_api* api, pa_defer_event* event, void* userdata) {
  auto* st = static_cast<Stream::State*>(userdata);
  api->defer_enable(event, 0);
  if (!st->corked || st->failed || st->waking)
    return;
  const pa_buffer_attr attr = playback_attr(*st, st->periods_queued);
  if (pa_operation* op = pa_stream_set_buffer_attr(st->stream, &attr, on_playing_sizes, st)) {
    st->waking = true;
    pa_operation_unref(op);
    return;
  }
  play_on(st);
}

pa_buffer_attr capture_attr(std::uint32_t fragment_bytes) {
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.prebuf = attr.tlength = attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = fragment_bytes;
  return attr;
}

// After the data that came in one wake-up: a period handed over with 10 ms of the next one
// already here waited that long for the end of the server's fragment, which 10 ms fragments
// would not have made it do.
void check_fragments(pa_stream* s, Stream::State& st, bool handed_over) {
  const std::size_t block = st.block_frames * st.channels;
  if (!handed_over || st.period_frames <= st.block_frames || st.filled < block ||
      st.late_periods >= LATE_PERIODS_BEFORE_SHORT_FRAGMENTS)
    return;
  if (++st.late_periods < LATE_PERIODS_BEFORE_SHORT_FRAGMENTS)
    return;
  const pa_buffer_attr attr = capture_attr(static_cast<std::uint32_t>(block * sizeof(float)));
  if (pa_operation* op = pa_stream_set_buffer_attr(s, &attr, nullptr, nullptr))
    pa_operation_unref(op);
}

void on_readable(pa_stream* s, std::size_t, void* userdata) {
  auto* st = static_cast<Stream::State*>(userdata);
  bool handed_over = false;
  while (pa_stream_readable_size(s) > 0 && !st->failed) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(s, &data, &bytes) < 0) {
      st->fail(pulse_error(pa_context_errno(st->context)));
      return;
    }
    if (bytes == 0)
      return;
    const std::size_t samples = bytes / sizeof(float);
    for (std::size_t i = 0; i < samples; ++i) {
      // A hole in the recording reads as silence.
      st->buffer[st->filled++] = data ? static_cast<const float*>(data)[i] : 0.0f;
      if (st->filled == st->buffer.size()) {
        st->capture(st->buffer);
        st->filled = 0;
        handed_over = true;
      }
    }
    pa_stream_drop(s);
  }
  if (!st->failed)
    check_fragments(s, *st, handed_over);
}

void on_xrun(pa_stream* s, void* userdata) {
  auto* st = static_cast<Stream::State*>(userdata);
  if (!st->running || st->failed)
    return;
  if (!st->input && st->periods_queued < PLAYBACK_PERIODS_QUEUED_MAX) {
    st->periods_queued += 1;
    const pa_buffer_attr attr = playback_attr(*st, st->periods_queued);
    if (pa_operation* op = pa_stream_set_buffer_attr(s, &attr, nullptr, nullptr))
      pa_operation_unref(op);
  }
  if (st->error)
    st->error(StreamError{StreamErrorKind::BufferUnderrunOrOverrun, std::nullopt});
}

std::expected<std::unique_ptr<Stream::State>, StreamError>
open_stream(const Device& device, StreamFormat format, bool input, PlaybackCallback play,
            CaptureCallback capture, ErrorCallback error, std::shared_ptr<PlaybackRest> rest,
            std::size_t blocks_per_period) {
  if (!valid(format))
    return std::unexpected(StreamError{StreamErrorKind::InvalidArgument, std::nullopt});
  if (device.input != input)
    return std::unexpected(
        StreamError{StreamErrorKind::OperationNotSupported,
                    input ? "Device does not support input" : "Device does not support output"});
  auto st = std::make_unique<Stream::State>();
  st->input = input;
  st->block_frames = format.rate / PERIODS_PER_SECOND;
  st->period_frames = st->block_frames * blocks_per_period;
  st->channels = format.channels;
  st->buffer.assign(st->period_frames * format.channels, 0.0f);
  st->play = std::move(play);
  st->capture = std::move(capture);
  st->error = std::move(error);

  st->loop = pa_threaded_mainloop_new();
  if (!st->loop)
    return std::unexpected(StreamError{StreamErrorKind::ResourceLimit, std::nullopt});
  pa_threaded_mainloop_set_name(st->loop, input ? "microphone" : "speakers");
  st->context = pa_context_new(pa_threaded_mainloop_get_api(st->loop), "tarvi");
  if (!st->context)
    return std::unexpected(StreamError{StreamErrorKind::ResourceLimit, std::nullopt});
  pa_context_set_state_callback(st->context, on_context_state, st.get());
  if (pa_context_connect(st->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return std::unexpected(pulse_error(pa_context_errno(st->context)));
  if (pa_threaded_mainloop_start(st->loop) < 0)
    return std::unexpected(StreamError{StreamErrorKind::ResourceLimit, std::nullopt});

  pa_threaded_mainloop_lock(st->loop);
  auto unlock_with = [&](StreamError e) {
    pa_threaded_mainloop_unlock(st->loop);
    return std::unexpected(std::move(e));
  };
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(st->context);
    if (state == PA_CONTEXT_READY)
      break;
    if (!PA_CONTEXT_IS_GOOD(state))
      return unlock_with(pulse_error(pa_context_errno(st->context)));
    pa_threaded_mainloop_wait(st->loop);
  }
  pa_context_set_state_callback(st->context, on_context_lost, st.get());

  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, format.rate, static_cast<std::uint8_t>(format.channels)};
  st->stream = pa_stream_new(st->context, input ? "microphone" : "speakers", &spec, nullptr);
  if (!st->stream)
    return unlock_with(pulse_error(pa_context_errno(st->context)));
  pa_stream_set_state_callback(st->stream, on_stream_state, st.get());
  pa_buffer_attr attr = playback_attr(*st, st->periods_queued);
  // A stream stays on the device it was opened on: when the device goes, the stream fails
  // rather than moving on to a device the user did not choose.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
  int connected = 0;
  if (input) {
    attr = capture_attr(static_cast<std::uint32_t>(st->buffer.size() * sizeof(float)));
    pa_stream_set_read_callback(st->stream, on_readable, st.get());
    pa_stream_set_overflow_callback(st->stream, on_xrun, st.get());
    connected = pa_stream_connect_record(st->stream, device.name.c_str(), &attr, flags);
  } else {
    pa_stream_set_write_callback(st->stream, on_writable, st.get());
    pa_stream_set_underflow_callback(st->stream, on_xrun, st.get());
    connected =
        pa_stream_connect_playback(st->stream, device.name.c_str(), &attr, flags, nullptr, nullptr);
  }
  if (connected < 0)
    return unlock_with(pulse_error(pa_context_errno(st->context)));
  for (;;) {
    const pa_stream_state_t state = pa_stream_get_state(st->stream);
    if (state == PA_STREAM_READY)
      break;
    if (!PA_STREAM_IS_GOOD(state))
      return unlock_with(pulse_error(pa_context_errno(st->context)));
    pa_threaded_mainloop_wait(st->loop);
  }
  st->running = true;
  if (rest) {
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(st->loop);
    st->wake = api->defer_new(api, on_wake, st.get());
    if (!st->wake)
      return unlock_with(StreamError{StreamErrorKind::ResourceLimit, std::nullopt});
    api->defer_enable(st->wake, 0);
    PlaybackRest::Access::bind(*rest, st.get());
    st->rest = std::move(rest);
  }
  pa_threaded_mainloop_unlock(st->loop);
  return st;
}

} // namespace

Stream::Stream() = default;
Stream::Stream(Stream&&) noexcept = default;
Stream::~Stream() {
  stop();
}

Stream& Stream::operator=(Stream&& other) noexcept {
  if (this != &other) {
    stop();
    state_ = std::move(other.state_);
  }
  return *this;
}

void Stream::stop() {
  state_.reset();
}

std::uint32_t Stream::fragment_frames() const {
  if (!state_ || !state_->input || !state_->running)
    return 0;
  pa_threaded_mainloop_lock(state_->loop);
  const pa_buffer_attr* attr = pa_stream_get_buffer_attr(state_->stream);
  const std::uint32_t frames =
      attr ? attr->fragsize / static_cast<std::uint32_t>(sizeof(float) * state_->channels) : 0;
  pa_threaded_mainloop_unlock(state_->loop);
  return frames;
}

std::expected<Stream, StreamError> open_playback(const Device& device, StreamFormat format,
                                                 PlaybackCallback data, ErrorCallback error,
                                                 std::shared_ptr<PlaybackRest> rest) {
  auto state =
      open_stream(device, format, false, std::move(data), {}, std::move(error), std::move(rest), 1);
  if (!state)
    return std::unexpected(state.error());
  Stream stream;
  stream.state_ = std::move(*state);
  return stream;
}

std::expected<Stream, StreamError> open_capture(const Device& device, StreamFormat format,
                                                CaptureCallback data, ErrorCallback error,
                                                std::chrono::milliseconds period) {
  const std::chrono::milliseconds block(1000 / PERIODS_PER_SECOND);
  if (period < block || period > CAPTURE_PERIOD_MAX ||
      period % block != std::chrono::milliseconds(0))
    return std::unexpected(StreamError{StreamErrorKind::InvalidArgument, std::nullopt});
  if (device.input && valid(format) && device.format.rate != format.rate)
    return std::unexpected(StreamError{StreamErrorKind::ConfigurationNotSupported, std::nullopt});
  auto state = open_stream(device, format, true, {}, std::move(data), std::move(error), nullptr,
                           static_cast<std::size_t>(period / block));
  if (!state)
    return std::unexpected(state.error());
  Stream stream;
  stream.state_ = std::move(*state);
  return stream;
}

} // namespace tarvi::audio
