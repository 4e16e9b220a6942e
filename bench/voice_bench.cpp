// CPU time of the voice engine's device callbacks: the capture chain per 10 ms block and the
// playback mix per 20 ms with eight speakers; the mouth-to-ear latency through two clients, in
// steady speech and at the start of each talk burst; and what a quiet voice room costs a client
// at rest, per thread.
#include "bench/proc_stat.h"
#include "client/src/voice/capture.h"
#include "client/src/voice/codec/opus_codec.h"
#include "client/src/voice/playback.h"
#include "platform/src/audio/stream.h"
#include "tests/client/voice_speech.h"
#include "tests/e2e/voice_envelope.h"
#include "tests/e2e/voice_harness.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace tarvi_client::voice;

namespace {

struct NullLink : VoiceLink {
  void send_unless_full(tarvi_common::wire::SharedBytes) override {}
};
struct NullEvents : VoiceEvents {
  void talking(std::uint16_t, bool) override {}
  void sound_problem(std::string) override {}
};

std::vector<float> tone(std::size_t n, double hz, std::size_t start) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * hz * double(start + i) / 48000.0));
  return out;
}

void CaptureChainPer10msBlock(benchmark::State& state) {
  auto shared = std::make_shared<SoundShared>(std::make_shared<NullLink>(),
                                              std::make_shared<NullEvents>(), 1);
  shared->talk.emplace(static_cast<std::uint32_t>(state.range(0)), false);
  shared->may_send = true;
  CaptureState capture{shared, 1, false};
  const std::size_t n = static_cast<std::size_t>(state.range(0)) / 100;
  std::vector<float> block = tone(n, 200, 0);
  std::vector<float> far = tone(480, 300, 0);
  for (auto _ : state) {
    shared->echo.append(far);
    on_capture_data(capture, block);
  }
}
BENCHMARK(CaptureChainPer10msBlock)->Arg(48000)->Arg(44100);

// The adaptive gain of a sent 10 ms block alone: its speech detector and the controller.
void GainPer10msBlock(benchmark::State& state) {
  GainProcessor gain;
  const std::vector<float> source = tone(480 * 100, 200, 0);
  std::vector<float> block(480);
  std::size_t at = 0;
  for (auto _ : state) {
    std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(at), 480, block.begin());
    at = (at + 480) % source.size();
    gain.process(block);
  }
}
BENCHMARK(GainPer10msBlock);

void PlaybackPer20msWith8Speakers(benchmark::State& state) {
  auto shared = std::make_shared<SoundShared>(nullptr, nullptr, 1);
  auto enc = make_voice_encoder();
  std::vector<std::vector<std::uint8_t>> packets;
  for (int k = 0; k < 50; ++k)
    packets.push_back(encode(enc.get(), tone(960, 180 + k, k * 960), 960, 506));
  for (std::uint16_t peer = 0; peer < 8; ++peer)
    shared->speakers.map.emplace(peer, Speaker::new_voice());
  PlaybackState playback{shared, 2, {}, {}};
  std::vector<float> out(960 * 2);
  std::uint16_t seq = 0;
  for (auto _ : state) {
    {
      std::lock_guard lock(shared->speakers_lock);
      for (auto& [peer, speaker] : shared->speakers.map)
        speaker.insert_voice(seq, false, false, packets[seq % packets.size()],
                             shared->speakers.clock);
    }
    ++seq;
    std::fill(out.begin(), out.end(), 0.0f);
    on_playback_data(playback, out);
  }
}
BENCHMARK(PlaybackPer20msWith8Speakers);

// anna and bert log in and join the voice room; false when either is not let in.
bool join_voice_room(voice_test::TestServer& server, voice_test::TestClient& a,
                     voice_test::TestClient& b) {
  using namespace voice_test;
  a.connect(server, "anna");
  a.wait_for([&](const app::Event& e) { return (a.peer = welcome_peer(e)).has_value(); });
  b.connect(server, "bert");
  b.wait_for([&](const app::Event& e) { return (b.peer = welcome_peer(e)).has_value(); });
  if (!a.peer || !b.peer)
    return false;
  a.send(wire::ClientMessage{wire::ClientMessage::JoinVoice{2, false, false}});
  b.send(wire::ClientMessage{wire::ClientMessage::JoinVoice{2, false, false}});
  b.wait_for([&](const app::Event& e) { return member_in_room(e, *a.peer, 2); });
  return true;
}

// A recording with the time of its first sample.
struct Recording {
  std::mutex m; // guards everything below
  std::vector<float> samples;
  std::optional<std::chrono::steady_clock::time_point> start;

  // Every callback bounds the time of the first sample from above (the samples so far were
  // captured by then); delivery only ever comes late, so the earliest bound is the best.
  void take(std::span<const float> data, std::size_t channels) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(m);
    for (std::size_t i = 0; i + channels <= data.size(); i += channels)
      samples.push_back(data[i]);
    const auto bound = now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(double(samples.size()) / 48000.0));
    if (!start || bound < *start)
      start = bound;
  }
};

// One-millisecond loudness envelope.
std::vector<double> fine_envelope(const std::vector<float>& s) {
  std::vector<double> out;
  for (std::size_t at = 0; at + 48 <= s.size(); at += 48) {
    double sum = 0;
    for (std::size_t i = at; i < at + 48; ++i)
      sum += double(s[i]) * s[i];
    out.push_back(std::sqrt(sum / 48));
  }
  return out;
}

// How A's microphone device sends what is fed: as a null sink does while a stream with little
// queued plays into it (a fraction of a millisecond at a time), or in whole 20 ms fragments, as
// a device does that sends the microphone the fragments it asks for.
enum class MouthDevice { Fine, WholeFragments };

// Plays `fed` into A's microphone while recording what A's microphone takes and what B's
// speakers give, for `length`; an error text when a device or a stream is missing.
std::optional<std::string> play_and_record(voice_test::TestClient& a, voice_test::TestClient& b,
                                           const std::vector<float>& fed,
                                           std::chrono::milliseconds length, Recording& mouth_rec,
                                           Recording& ear_rec,
                                           MouthDevice device = MouthDevice::Fine) {
  auto mouth_dev = voice_test::find_device(a.microphone_feed.monitor(), true);
  auto ear_dev = voice_test::find_device(b.speakers.monitor(), true);
  auto feed_dev = voice_test::find_device(a.microphone_feed.name(), false);
  if (!mouth_dev || !ear_dev || !feed_dev)
    return "no null sinks";
  const bool whole = device == MouthDevice::WholeFragments;
  // In whole fragments, the mouth recording asks the sink for no shorter ones than A does.
  auto mouth = tarvi::audio::open_capture(
      *mouth_dev, {1, 48000}, [&](std::span<const float> d) { mouth_rec.take(d, 1); },
      [](const tarvi::audio::StreamError&) {}, std::chrono::milliseconds(whole ? 20 : 10));
  auto ear = tarvi::audio::open_capture(
      *ear_dev, {2, 48000}, [&](std::span<const float> d) { ear_rec.take(d, 2); },
      [](const tarvi::audio::StreamError&) {});
  if (!mouth || !ear)
    return "the streams did not open";
  if (whole) {
    // 60 ms queued, 10 ms asked for at a time: the sink is asked for 20 ms blocks, which our
    // own playback streams, with 20 ms queued, never ask for.
    const std::string file = "/tmp/tarvi_bench_feed_" + std::to_string(::getpid()) + ".raw";
    {
      std::ofstream raw(file, std::ios::binary);
      raw.write(reinterpret_cast<const char*>(fed.data()),
                static_cast<std::streamsize>(fed.size() * sizeof(float)));
    }
    FILE* feed = ::popen(("exec pacat --playback --device=" + a.microphone_feed.name() +
                          " --format=float32le --rate=48000 --channels=1 --latency-msec=60"
                          " --process-time-msec=10 " +
                          file)
                             .c_str(),
                         "r");
    if (!feed)
      return "pacat did not start";
    std::this_thread::sleep_for(length);
    ::pclose(feed); // pacat ends with the file
    std::remove(file.c_str());
  } else {
    std::atomic<std::size_t> at{0};
    auto feed = tarvi::audio::open_playback(
        *feed_dev, {1, 48000},
        [&](std::span<float> out) {
          for (float& x : out)
            x = at < fed.size() ? fed[at++] : 0.0f;
        },
        [](const tarvi::audio::StreamError&) {});
    if (!feed)
      return "the streams did not open";
    std::this_thread::sleep_for(length);
    // The feed stops first, so that both recordings hold all of it.
    *feed = tarvi::audio::Stream();
  }
  *mouth = tarvi::audio::Stream();
  *ear = tarvi::audio::Stream();
  return std::nullopt;
}

// Speech runs through A's microphone to B's speakers for a warm-up, in which B's delay
// target settles, and then a minute; every second of it is found again in B's speakers by
// cross-correlating the envelopes, and the offset is that second's mouth-to-ear latency.
void MouthToEarLatency(benchmark::State& state) {
  using namespace voice_test;
  if (!tarvi_test::ensure_pulse_server()) {
    state.SkipWithError("no PulseAudio server");
    return;
  }
  constexpr int WARM_UP_S = 10, MEASURED_S = 60;
  std::vector<double> latencies_ms;
  for (auto _ : state) {
    TestServer server({"--sign-up-password", "tarvi"});
    TestClient a("tarvi_m2e_a"), b("tarvi_m2e_b");
    if (!join_voice_room(server, a, b)) {
      state.SkipWithError("the clients did not log in");
      return;
    }
    std::this_thread::sleep_for(500ms);

    auto speech = spoken("talking on and on without a pause so that the gate stays open and "
                         "every second of it can be found again at the other end of the line");
    std::vector<float> fed;
    while (fed.size() < 48000u * (WARM_UP_S + MEASURED_S + 1))
      fed.insert(fed.end(), speech.begin(), speech.end());
    auto room = noise(fed.size(), 0.0005f);
    for (std::size_t i = 0; i < fed.size(); ++i)
      fed[i] += room[i];

    Recording mouth_rec, ear_rec;
    if (auto failed = play_and_record(a, b, fed, std::chrono::seconds(WARM_UP_S + MEASURED_S + 1),
                                      mouth_rec, ear_rec)) {
      state.SkipWithError(failed->c_str());
      return;
    }

    std::lock_guard l1(mouth_rec.m), l2(ear_rec.m);
    auto ma = fine_envelope(mouth_rec.samples), eb = fine_envelope(ear_rec.samples);
    // Where B's recording stands at A's recording's first millisecond.
    const auto shift =
        std::chrono::duration_cast<std::chrono::milliseconds>(*mouth_rec.start - *ear_rec.start)
            .count();
    for (int second = WARM_UP_S; second < WARM_UP_S + MEASURED_S; ++second) {
      const std::size_t from = static_cast<std::size_t>(second) * 1000;
      if (from + 1000 > ma.size())
        break;
      double best = 0;
      int best_lag = -1;
      for (int lag = 0; lag <= 400; ++lag) {
        const long start = static_cast<long>(from) + shift + lag;
        if (start < 0 || static_cast<std::size_t>(start) + 1000 > eb.size())
          continue;
        double c = pearson(ma.data() + from, eb.data() + start, 1000);
        if (c > best) {
          best = c;
          best_lag = lag;
        }
      }
      if (best > 0.6)
        latencies_ms.push_back(best_lag);
    }
  }
  if (latencies_ms.empty()) {
    state.SkipWithError("no second of speech was found again");
    return;
  }
  std::sort(latencies_ms.begin(), latencies_ms.end());
  auto at = [&](double q) {
    return latencies_ms[static_cast<std::size_t>(q * double(latencies_ms.size() - 1))];
  };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p95_ms"] = at(0.95);
  state.counters["seconds_found"] = static_cast<double>(latencies_ms.size());
}
BENCHMARK(MouthToEarLatency)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Where each talk burst starts: the first millisecond whose loudness passes `threshold` after
// at least `quiet_ms` below it.
std::vector<std::size_t> onsets(const std::vector<double>& envelope, double threshold,
                                std::size_t quiet_ms) {
  std::vector<std::size_t> out;
  std::size_t below = quiet_ms;
  for (std::size_t ms = 0; ms < envelope.size(); ++ms) {
    if (envelope[ms] < threshold) {
      ++below;
      continue;
    }
    if (below >= quiet_ms)
      out.push_back(ms);
    below = 0;
  }
  return out;
}

// Talk bursts after a quiet room: A says a phrase, then nothing for two seconds (digital
// silence with argument 0, faint room noise with 1; with 2, digital silence from a microphone
// device that sends whole 20 ms fragments, see MouthDevice), twelve times. Each burst's start is
// found in A's microphone and in B's speakers where its loudness first passes a tenth of that
// recording's peak, and the difference is the burst's onset latency. Between the bursts both
// clients' devices are idle, as in a quiet room.
void BurstOnsetLatency(benchmark::State& state) {
  using namespace voice_test;
  if (!tarvi_test::ensure_pulse_server()) {
    state.SkipWithError("no PulseAudio server");
    return;
  }
  constexpr int BURSTS = 12;
  constexpr std::size_t GAP = 2 * 48000;
  std::vector<double> latencies_ms;
  for (auto _ : state) {
    TestServer server({"--sign-up-password", "tarvi"});
    TestClient a("tarvi_onset_a"), b("tarvi_onset_b");
    if (!join_voice_room(server, a, b)) {
      state.SkipWithError("the clients did not log in");
      return;
    }
    std::this_thread::sleep_for(1s);

    const auto phrase = spoken("we start talking again");
    std::vector<float> fed(GAP, 0.0f);
    for (int k = 0; k < BURSTS; ++k) {
      fed.insert(fed.end(), phrase.begin(), phrase.end());
      fed.insert(fed.end(), GAP, 0.0f);
    }
    const auto device = state.range(0) == 2 ? MouthDevice::WholeFragments : MouthDevice::Fine;
    if (state.range(0) == 1) {
      auto room = noise(fed.size(), 0.0005f);
      for (std::size_t i = 0; i < fed.size(); ++i)
        fed[i] += room[i];
    }

    Recording mouth_rec, ear_rec;
    if (auto failed = play_and_record(a, b, fed, std::chrono::milliseconds(fed.size() / 48 + 1000),
                                      mouth_rec, ear_rec, device)) {
      state.SkipWithError(failed->c_str());
      return;
    }

    std::lock_guard l1(mouth_rec.m), l2(ear_rec.m);
    const auto ma = fine_envelope(mouth_rec.samples), eb = fine_envelope(ear_rec.samples);
    if (ma.empty() || eb.empty())
      continue;
    const auto shift =
        std::chrono::duration_cast<std::chrono::milliseconds>(*mouth_rec.start - *ear_rec.start)
            .count();
    const auto ear_onsets = onsets(eb, 0.1 * *std::max_element(eb.begin(), eb.end()), 500);
    for (std::size_t m : onsets(ma, 0.1 * *std::max_element(ma.begin(), ma.end()), 500)) {
      const long from = static_cast<long>(m) + shift;
      for (std::size_t e : ear_onsets)
        if (static_cast<long>(e) >= from && static_cast<long>(e) <= from + 400) {
          latencies_ms.push_back(double(static_cast<long>(e) - from));
          break;
        }
    }
  }
  if (latencies_ms.empty()) {
    state.SkipWithError("no burst was found again");
    return;
  }
  std::sort(latencies_ms.begin(), latencies_ms.end());
  state.counters["min_ms"] = latencies_ms.front();
  state.counters["p50_ms"] = latencies_ms[latencies_ms.size() / 2];
  state.counters["max_ms"] = latencies_ms.back();
  state.counters["bursts_found"] = static_cast<double>(latencies_ms.size());
}
BENCHMARK(BurstOnsetLatency)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// Two clients in a voice room, nobody talking, both microphones silent null devices: per
// client, the CPU share of a core (user and system) and the wake-ups (context switches) a
// second of its microphone and speakers threads and of the whole process over 20 s.
void QuietVoiceRoomAtRest(benchmark::State& state) {
  using namespace voice_test;
  if (!tarvi_test::ensure_pulse_server()) {
    state.SkipWithError("no PulseAudio server");
    return;
  }
  constexpr int MEASURED_S = 20;
  for (auto _ : state) {
    TestServer server({"--sign-up-password", "tarvi"});
    TestClient a("tarvi_rest_a"), b("tarvi_rest_b");
    if (!join_voice_room(server, a, b)) {
      state.SkipWithError("the clients did not log in");
      return;
    }
    std::this_thread::sleep_for(3s);
    a.drain();
    b.drain();
    const auto before = tarvi_bench::thread_use();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(MEASURED_S));
    const auto after = tarvi_bench::thread_use();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    a.drain();
    b.drain();
    const double tick = double(::sysconf(_SC_CLK_TCK));
    tarvi_bench::ThreadUse total;
    for (const auto& [name, d] : tarvi_bench::used_between(before, after)) {
      total.user += d.user;
      total.system += d.system;
      total.switches += d.switches;
      total.run_ns += d.run_ns;
      if (name == "microphone" || name == "speakers") {
        // Two clients: per client. The user and system split is sampled at clock ticks; the
        // total is the scheduler's exact run time.
        state.counters[name + "_pct"] = 100 * d.run_ns * 1e-9 / seconds / 2;
        state.counters[name + "_user_pct"] = 100 * d.user / tick / seconds / 2;
        state.counters[name + "_sys_pct"] = 100 * d.system / tick / seconds / 2;
        state.counters[name + "_wakeups_s"] = d.switches / seconds / 2;
      }
    }
    state.counters["process_pct"] = 100 * total.run_ns * 1e-9 / seconds / 2;
    state.counters["process_user_pct"] = 100 * total.user / tick / seconds / 2;
    state.counters["process_sys_pct"] = 100 * total.system / tick / seconds / 2;
    state.counters["process_wakeups_s"] = total.switches / seconds / 2;
  }
}
BENCHMARK(QuietVoiceRoomAtRest)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
