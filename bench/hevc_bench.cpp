// HEVC watching: parsing one access unit, and decoding a 1080p and a 720p stream per picture
// through decode_hevc side by side with libavcodec decoding the same stream directly, with the
// same threads and the same low-delay settings. Each decoder first decodes the whole stream
// once untimed, so that opening it and first touching its memory weigh on neither.
// layer_against_libavcodec alternates the two picture by picture, which of them goes first
// alternating too, each timed in thread CPU time, so that a machine's changing load and the
// caches each leaves to the other weigh on both alike; its counter speed is libavcodec's time
// over the layer's (goal: at least 0.97).
#include "screen/src/decoder/hevc_decoder.h"
#include "screen/src/hevc/access_unit.h"
#include "tests/screen/hevc_streams.h"

#include <benchmark/benchmark.h>
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstring>
#include <ctime>
#include <map>

namespace {

using tarvi_test::Stream;

const Stream& stream_of(uint32_t height) {
  static std::map<uint32_t, Stream> streams;
  auto& s = streams[height];
  if (s.units.empty())
    s = tarvi_test::make_stream({.width = height * 16 / 9,
                                 .height = height,
                                 .ctu = 64,
                                 .pictures = 30,
                                 .key_interval = 30});
  return s;
}

void parse_access_unit(benchmark::State& state) {
  const Stream& stream = stream_of(1080);
  tarvi_screen::hevc::SequenceTable sps;
  tarvi_screen::hevc::PictureTable pps;
  tarvi_screen::hevc::RawParameterSets raw;
  size_t i = 0;
  for (auto _ : state) {
    auto picture = tarvi_screen::hevc::read_picture(stream.units[i], sps, pps, &raw);
    benchmark::DoNotOptimize(picture);
    i = (i + 1) % stream.units.size();
  }
}
BENCHMARK(parse_access_unit);

// Decodes the whole stream once through `decode`, false when a picture fails.
bool warm_up(const Stream& stream, auto&& decode) {
  for (const auto& unit : stream.units)
    if (!decode(unit))
      return false;
  return true;
}

void decode_hevc(benchmark::State& state) {
  const Stream& stream = stream_of(uint32_t(state.range(0)));
  auto decoder = tarvi_screen::decoder::HevcDecoder::open(*tarvi_screen::gpu::open_gpu(nullptr));
  if (!warm_up(stream, [&](const auto& unit) {
        return tarvi_screen::decoder::decode_hevc(*decoder, unit).has_value();
      })) {
    state.SkipWithError("no picture");
    return;
  }
  size_t i = 0;
  for (auto _ : state) {
    auto picture = tarvi_screen::decoder::decode_hevc(*decoder, stream.units[i]);
    if (!picture) {
      state.SkipWithError(picture.error().text().c_str());
      break;
    }
    i = (i + 1) % stream.units.size();
  }
}
BENCHMARK(decode_hevc)->Arg(1080)->Arg(720)->Unit(benchmark::kMillisecond);

// libavcodec with the backend's own settings (low delay, no cropping) and `threads` slice
// threads, fed each access unit as a packet of its own.
class Direct {
public:
  explicit Direct(int threads) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    c_ = avcodec_alloc_context3(codec);
    c_->thread_type = FF_THREAD_SLICE;
    c_->thread_count = threads;
    c_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    c_->apply_cropping = 0;
    avcodec_open2(c_, codec, nullptr);
  }
  ~Direct() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&c_);
  }
  Direct(const Direct&) = delete;
  Direct& operator=(const Direct&) = delete;

  // False when no picture comes.
  bool decode(const std::vector<uint8_t>& unit) {
    av_new_packet(packet_, int(unit.size()));
    std::memcpy(packet_->data, unit.data(), unit.size());
    avcodec_send_packet(c_, packet_);
    av_packet_unref(packet_);
    const int got = avcodec_receive_frame(c_, frame_);
    av_frame_unref(frame_);
    return got == 0;
  }

private:
  AVCodecContext* c_ = nullptr;
  AVPacket* packet_ = av_packet_alloc();
  AVFrame* frame_ = av_frame_alloc();
};

void libavcodec_directly(benchmark::State& state) {
  const Stream& stream = stream_of(uint32_t(state.range(0)));
  Direct direct(int(state.range(1)));
  if (!warm_up(stream, [&](const auto& unit) { return direct.decode(unit); })) {
    state.SkipWithError("no picture");
    return;
  }
  size_t i = 0;
  for (auto _ : state) {
    if (!direct.decode(stream.units[i])) {
      state.SkipWithError("no picture");
      break;
    }
    i = (i + 1) % stream.units.size();
  }
}
BENCHMARK(libavcodec_directly)
    ->Args({1080, 1})
    ->Args({1080, 4})
    ->Args({720, 1})
    ->Args({720, 4})
    ->Unit(benchmark::kMillisecond);

double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void layer_against_libavcodec(benchmark::State& state) {
  const Stream& stream = stream_of(uint32_t(state.range(0)));
  auto decoder = tarvi_screen::decoder::HevcDecoder::open(*tarvi_screen::gpu::open_gpu(nullptr));
  Direct direct(1);
  auto through_layer = [&](const auto& unit) {
    return tarvi_screen::decoder::decode_hevc(*decoder, unit).has_value();
  };
  auto directly = [&](const auto& unit) { return direct.decode(unit); };
  if (!warm_up(stream, through_layer) || !warm_up(stream, directly)) {
    state.SkipWithError("no picture");
    return;
  }
  double layer = 0, plain = 0;
  size_t i = 0;
  bool layer_first = true;
  for (auto _ : state) {
    const auto& unit = stream.units[i];
    auto timed = [&](auto&& decode, double& total) {
      const double t0 = thread_seconds();
      const bool got = decode(unit);
      total += thread_seconds() - t0;
      return got;
    };
    const bool got = layer_first ? timed(through_layer, layer) && timed(directly, plain)
                                 : timed(directly, plain) && timed(through_layer, layer);
    if (!got) {
      state.SkipWithError("no picture");
      break;
    }
    layer_first = !layer_first;
    i = (i + 1) % stream.units.size();
  }
  state.counters["layer_ms"] = benchmark::Counter(layer * 1e3 / double(state.iterations()));
  state.counters["libavcodec_ms"] = benchmark::Counter(plain * 1e3 / double(state.iterations()));
  state.counters["speed"] = plain / layer;
}
BENCHMARK(layer_against_libavcodec)->Arg(1080)->Arg(720)->Unit(benchmark::kMillisecond);

} // namespace
