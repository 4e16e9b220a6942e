/*
 * Records the sound of chosen playback streams and mixes it into one buffer. libpulse's thread
 * runs the callbacks: each listed or new sink input is offered to the chooser, its sink is looked
 * up, and a recording stream on that sink's monitor fills a queue per input. take, on the caller's
 * thread, adds the queues together. Both sides share State under the main loop's lock, which
 * libpulse holds while a callback runs. in_process_tree stands apart and tells whether one process
 * descends from another.
 */
#include "platform/src/audio/monitor_streams.h"

#include <algorithm>
#include <deque>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <pulse/pulseaudio.h>
#include <string>

namespace tarvi::audio {

namespace {

// Recorded frames wait this long before they are mixed, so that the server's bursts even out;
// a stream that runs this far ahead loses its oldest frames.
constexpr size_t START_FRAMES = MONITOR_RATE / 50; // 20 ms
constexpr size_t MAX_FRAMES = MONITOR_RATE / 5;    // 200 ms

// Samples are interleaved, so limits in frames are multiplied by the channel count before they're
// compared with the queue's size. `started` stays set once the first START_FRAMES have gathered,
// so a later gap doesn't bring back the wait.
struct Recorded {
  pa_stream* stream = nullptr;
  std::deque<float> samples;
  bool started = false;
};

} // namespace

// The callbacks hold raw pointers to this, so it lives behind a unique_ptr and keeps its address
// when a MonitorStreams is moved.
struct MonitorStreams::State {
  SinkInputChooser choose;
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  // Guarded by the main loop's lock.
  std::map<uint32_t, Recorded> inputs; // by sink input index
  bool failed = false;
  std::string failure;

  // Stopping the thread first means no callback can run during the teardown. It must happen
  // without the lock held, since stop waits for that thread. The loop is freed last because the
  // streams and context use it. Null members are pieces that open never got to.
  ~State() {
    if (loop)
      pa_threaded_mainloop_stop(loop);
    for (auto& [index, r] : inputs)
      if (r.stream) {
        pa_stream_disconnect(r.stream);
        pa_stream_unref(r.stream);
      }
    if (context) {
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop)
      pa_threaded_mainloop_free(loop);
  }

  void drop(uint32_t index) {
    auto it = inputs.find(index);
    if (it == inputs.end())
      return;
    if (it->second.stream) {
      pa_stream_set_read_callback(it->second.stream, nullptr, nullptr);
      pa_stream_disconnect(it->second.stream);
      pa_stream_unref(it->second.stream);
    }
    inputs.erase(it);
  }

  // Carries the index rather than a pointer to the record, as the input may be dropped before the
  // answer or the data arrives; each callback looks it up anew.
  struct Pending {
    State* state;
    uint32_t input;
  };

  static void on_read(pa_stream* s, size_t, void* user) {
    auto* p = static_cast<Pending*>(user);
    auto it = p->state->inputs.find(p->input);
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &bytes) == 0 && bytes) {
      if (it != p->state->inputs.end()) {
        auto& q = it->second.samples;
        const size_t n = bytes / sizeof(float);
        if (data)
          q.insert(q.end(), static_cast<const float*>(data), static_cast<const float*>(data) + n);
        else
          q.insert(q.end(), n, 0.0f); // a hole: silence
        while (q.size() > MAX_FRAMES * MONITOR_CHANNELS)
          q.pop_front();
      }
      // A fragment peeked at has to be dropped, even when its input is gone, or the next peek
      // returns the same one.
      pa_stream_drop(s);
    }
  }

  static void on_sink(pa_context*, const pa_sink_info* sink, int eol, void* user) {
    auto* p = static_cast<Pending*>(user);
    if (eol) {
      delete p;
      return;
    }
    State& st = *p->state;
    auto it = st.inputs.find(p->input);
    if (it == st.inputs.end() || it->second.stream || !sink)
      return;
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, MONITOR_RATE, MONITOR_CHANNELS};
    pa_stream* s = pa_stream_new(st.context, "shared sound", &spec, nullptr);
    if (!s)
      return;
    pa_stream_set_monitor_stream(s, p->input);
    // The read callback's own record; it lives as long as the stream does.
    auto* reader = new Pending{&st, p->input};
    pa_stream_set_read_callback(s, on_read, reader);
    pa_stream_set_state_callback(
        s,
        [](pa_stream* s, void* user) {
          const auto state = pa_stream_get_state(s);
          if (state == PA_STREAM_TERMINATED || state == PA_STREAM_FAILED)
            delete static_cast<Pending*>(user);
        },
        reader);
    // The last field asks for fragments of 10 ms; the -1s leave the others to the server.
    pa_buffer_attr attr{uint32_t(-1), uint32_t(-1), uint32_t(-1), uint32_t(-1),
                        uint32_t(MONITOR_RATE / 100 * MONITOR_CHANNELS * sizeof(float))};
    if (pa_stream_connect_record(
            s, sink->monitor_source_name, &attr,
            pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE)) < 0) {
      pa_stream_unref(s);
      return;
    }
    it->second.stream = s;
  }

  static void on_input(pa_context* c, const pa_sink_input_info* info, int eol, void* user) {
    auto* st = static_cast<State*>(user);
    if (eol || !info)
      return;
    std::optional<uint32_t> pid;
    if (const char* text = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID)) {
      try {
        pid = uint32_t(std::stoul(text));
      } catch (...) {
      }
    }
    // Our own recording streams are source outputs, never sink inputs; a sink input that
    // was chosen once stays chosen.
    if (st->inputs.count(info->index) || !st->choose(pid))
      return;
    // Entered before the sink is known, so another event for this input finds it and doesn't start
    // a second recording.
    st->inputs[info->index] = Recorded{};
    pa_operation* op =
        pa_context_get_sink_info_by_index(c, info->sink, on_sink, new Pending{st, info->index});
    if (op)
      pa_operation_unref(op);
  }

  static void on_event(pa_context* c, pa_subscription_event_type_t t, uint32_t index, void* user) {
    auto* st = static_cast<State*>(user);
    if ((t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT)
      return;
    if ((t & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
      st->drop(index);
      return;
    }
    // New and changed inputs both come here, so one the chooser refused is offered again when it
    // changes.
    if (pa_operation* op = pa_context_get_sink_input_info(c, index, on_input, st))
      pa_operation_unref(op);
  }

  static void on_state(pa_context* c, void* user) {
    auto* st = static_cast<State*>(user);
    const auto state = pa_context_get_state(c);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
      st->failed = true;
      st->failure = pa_strerror(pa_context_errno(c));
    }
    pa_threaded_mainloop_signal(st->loop, 0);
  }
};

MonitorStreams::MonitorStreams(std::unique_ptr<State> s) : state_(std::move(s)) {}
MonitorStreams::MonitorStreams(MonitorStreams&&) noexcept = default;
MonitorStreams& MonitorStreams::operator=(MonitorStreams&&) noexcept = default;
MonitorStreams::~MonitorStreams() = default;

Result<MonitorStreams> MonitorStreams::open(SinkInputChooser choose) {
  auto st = std::make_unique<State>();
  st->choose = std::move(choose);
  st->loop = pa_threaded_mainloop_new();
  if (!st->loop)
    return fail("can't make a sound server loop");
  st->context = pa_context_new(pa_threaded_mainloop_get_api(st->loop), "tarvi shared sound");
  if (!st->context)
    return fail("can't make a sound server context");
  pa_context_set_state_callback(st->context, State::on_state, st.get());
  if (pa_context_connect(st->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return fail(fmt::format("can't reach the sound server: {}",
                            pa_strerror(pa_context_errno(st->context))));
  if (pa_threaded_mainloop_start(st->loop) < 0)
    return fail("can't start the sound server loop");
  pa_threaded_mainloop_lock(st->loop);
  for (;;) {
    const auto state = pa_context_get_state(st->context);
    if (state == PA_CONTEXT_READY)
      break;
    if (!PA_CONTEXT_IS_GOOD(state)) {
      const std::string why = pa_strerror(pa_context_errno(st->context));
      // Unlocked before returning, because the State destroyed on return stops the loop's thread,
      // which can't finish while the lock is held here.
      pa_threaded_mainloop_unlock(st->loop);
      return fail(fmt::format("can't reach the sound server: {}", why));
    }
    pa_threaded_mainloop_wait(st->loop);
  }
  st->failed = false;
  // Subscribing comes before listing so that an input appearing in between isn't missed; one
  // reported by both is taken once, thanks to on_input's lookup.
  pa_context_set_subscribe_callback(st->context, State::on_event, st.get());
  if (pa_operation* op =
          pa_context_subscribe(st->context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr))
    pa_operation_unref(op);
  if (pa_operation* op =
          pa_context_get_sink_input_info_list(st->context, State::on_input, st.get()))
    pa_operation_unref(op);
  pa_threaded_mainloop_unlock(st->loop);
  return MonitorStreams(std::move(st));
}

// Appends exactly `frames` frames to `out`, silent where no input has sound. Inputs are summed
// without clipping, so a sample may pass ±1.
Result<void> MonitorStreams::take(size_t frames, std::vector<float>& out) {
  State& st = *state_;
  const size_t begin = out.size();
  out.resize(begin + frames * MONITOR_CHANNELS, 0.0f);
  pa_threaded_mainloop_lock(st.loop);
  if (st.failed) {
    const std::string why = st.failure;
    pa_threaded_mainloop_unlock(st.loop);
    return fail(fmt::format("the sound server went away: {}", why));
  }
  for (auto& [index, r] : st.inputs) {
    if (!r.started && r.samples.size() < START_FRAMES * MONITOR_CHANNELS)
      continue;
    r.started = true;
    // An input that runs short gives what it has: once started, with 300 frames queued and 480
    // asked for, its last 180 stay silent.
    const size_t n = std::min(r.samples.size(), frames * MONITOR_CHANNELS);
    for (size_t i = 0; i < n; ++i)
      out[begin + i] += r.samples[i];
    r.samples.erase(r.samples.begin(), r.samples.begin() + long(n));
  }
  pa_threaded_mainloop_unlock(st.loop);
  return {};
}

size_t MonitorStreams::recording() const {
  pa_threaded_mainloop_lock(state_->loop);
  size_t n = 0;
  for (const auto& [index, r] : state_->inputs)
    n += r.stream != nullptr;
  pa_threaded_mainloop_unlock(state_->loop);
  return n;
}

// Walks from `pid` up through its parents: with 300 started by 200 and 200 by `root` 100, the
// third step matches. A process whose stat can't be read, having ended for instance, gives false.
bool in_process_tree(uint32_t pid, uint32_t root) {
  for (int step = 0; step < 64 && pid > 1; ++step) {
    if (pid == root)
      return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
      return false;
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const auto close = line.rfind(')');
    if (close == std::string::npos)
      return false;
    char state = 0;
    unsigned parent = 0;
    // For "42 (a) b) S 7" the text after the last parenthesis gives state S and parent 7.
    if (std::sscanf(line.c_str() + close + 1, " %c %u", &state, &parent) != 2)
      return false;
    pid = parent;
  }
  // Reached at pid 1 or 0, or after 64 steps; a root of 1 matches here, as the loop stops before
  // testing it.
  return pid == root;
}

} // namespace tarvi::audio
