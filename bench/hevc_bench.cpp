// HEVC watching: parsing one access unit, and decoding a 1080p and a 720p stream per picture
// through decode_hevc side by side with libavcodec decoding the same stream directly, with the
// same threads and the same low-delay settings. layer_against_libavcodec alternates the two
// picture by picture, each timed in thread CPU time, so that a machine's changing load weighs
// on both alike; its counter speed is libavcodec's time over the layer's (goal: at least 0.97).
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

void decode_hevc(benchmark::State& state) {
  const Stream& stream = stream_of(uint32_t(state.range(0)));
  auto decoder = tarvi_screen::decoder::HevcDecoder::open(*tarvi_screen::gpu::open_gpu(nullptr));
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

// The backend's own settings (low delay, no cropping) with the second argument's number of
// slice threads.
void libavcodec_directly(benchmark::State& state) {
  const Stream& stream = stream_of(uint32_t(state.range(0)));
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->thread_type = FF_THREAD_SLICE;
  c->thread_count = int(state.range(1));
  c->flags |= AV_CODEC_FLAG_LOW_DELAY;
  c->apply_cropping = 0;
  avcodec_open2(c, codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  size_t i = 0;
  for (auto _ : state) {
    const auto& unit = stream.units[i];
    av_new_packet(packet, int(unit.size()));
    std::memcpy(packet->data, unit.data(), unit.size());
    avcodec_send_packet(c, packet);
    av_packet_unref(packet);
    if (avcodec_receive_frame(c, frame) != 0) {
      state.SkipWithError("no picture");
      break;
    }
    av_frame_unref(frame);
    i = (i + 1) % stream.units.size();
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&c);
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
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->thread_type = FF_THREAD_SLICE;
  c->thread_count = 1;
  c->flags |= AV_CODEC_FLAG_LOW_DELAY;
  c->apply_cropping = 0;
  avcodec_open2(c, codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  double layer = 0, direct = 0;
  size_t i = 0;
  for (auto _ : state) {
    const auto& unit = stream.units[i];
    double t0 = thread_seconds();
    auto picture = tarvi_screen::decoder::decode_hevc(*decoder, unit);
    double t1 = thread_seconds();
    av_new_packet(packet, int(unit.size()));
    std::memcpy(packet->data, unit.data(), unit.size());
    avcodec_send_packet(c, packet);
    av_packet_unref(packet);
    const int got = avcodec_receive_frame(c, frame);
    av_frame_unref(frame);
    double t2 = thread_seconds();
    if (!picture || got != 0) {
      state.SkipWithError("no picture");
      break;
    }
    layer += t1 - t0;
    direct += t2 - t1;
    i = (i + 1) % stream.units.size();
  }
  state.counters["layer_ms"] = benchmark::Counter(layer * 1e3 / double(state.iterations()));
  state.counters["libavcodec_ms"] = benchmark::Counter(direct * 1e3 / double(state.iterations()));
  state.counters["speed"] = direct / layer;
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&c);
}
BENCHMARK(layer_against_libavcodec)->Arg(1080)->Arg(720)->Unit(benchmark::kMillisecond);

} // namespace
