// The picture device's HEVC decoder: libavcodec, fed the raw parameter sets and the slice data,
// one picture per submit, without cropping or output delay; the picture is interleaved into
// the NV12 slice that the frame began on.
#include "platform/src/decoder/video_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cstring>
#include <emmintrin.h>
#include <optional>

namespace tarvi::decoder {

namespace {

// One thread. Frame threads would hold pictures back, and the slice threads of the libavcodec we
// build against crash on some forged wavefront slices (a null read inside it; a sharer's stream
// is outside input), while one thread decodes the same input safely. Screen content at 1080p
// decodes in a few milliseconds on one core, so little is lost.
constexpr int THREADS = 1;
constexpr size_t PARAMETER_BUFFER_BYTES = 256;
constexpr size_t SLICE_CONTROL_ENTRIES = 2048;
constexpr size_t SLICE_ENTRY_BYTES = 10;
constexpr uint8_t START_CODE[] = {0, 0, 1};

Error av_error(int code, const char* what) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return call_error(CODE_FAIL, std::string(what) + ": " + text);
}

struct CodecContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// Cb and Cr rows into one NV12 chroma row, 16 pairs at a time.
void interleave(const uint8_t* cb, const uint8_t* cr, uint8_t* out, int count) {
  int x = 0;
  for (; x + 16 <= count; x += 16) {
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + x));
    __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x), _mm_unpacklo_epi8(b, r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x + 16), _mm_unpackhi_epi8(b, r));
  }
  for (; x < count; ++x) {
    out[2 * x] = cb[x];
    out[2 * x + 1] = cr[x];
  }
}

class AvDecoder final : public VideoDecoder {
public:
  explicit AvDecoder(const DecoderDesc& desc) : desc_(desc) {
    size_t samples = size_t(desc.sample_width) * desc.sample_height;
    buffers_[0].resize(PARAMETER_BUFFER_BYTES);
    buffers_[1].resize(std::max<size_t>(samples * 2, 2 << 20));
    buffers_[2].resize(SLICE_CONTROL_ENTRIES * SLICE_ENTRY_BYTES);
  }

  Result<void> open() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    if (!codec)
      return std::unexpected(call_error(CODE_FAIL, "libavcodec has no HEVC decoder"));
    context_.reset(avcodec_alloc_context3(codec));
    packet_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    if (!context_ || !packet_ || !frame_)
      return std::unexpected(call_error(CODE_FAIL, "out of memory"));
    context_->thread_type = FF_THREAD_SLICE;
    context_->thread_count = THREADS;
    context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    context_->apply_cropping = 0;
    if (int e = avcodec_open2(context_.get(), codec, nullptr); e < 0)
      return std::unexpected(av_error(e, "opening libavcodec"));
    return {};
  }

  Result<BeginAnswer> begin(const OutputView& view) {
    if (view_)
      return std::unexpected(call_error(CODE_FAIL, "a frame is already begun"));
    view_ = view;
    return BeginAnswer::Begun;
  }

  Result<std::span<uint8_t>> buffer(BufferType type) {
    if (!view_)
      return std::unexpected(call_error(CODE_FAIL, "no frame is begun"));
    return std::span<uint8_t>(buffers_[static_cast<int>(type)]);
  }

  Result<void> submit(std::span<const BufferDesc> buffers,
                      std::span<const std::span<const uint8_t>> parameter_sets) {
    if (!view_)
      return std::unexpected(call_error(CODE_FAIL, "no frame is begun"));
    auto bitstream = std::ranges::find(buffers, BufferType::Bitstream, &BufferDesc::type);
    const auto& bytes = buffers_[1];
    if (bitstream == buffers.end() || bitstream->data_offset > bytes.size() ||
        bitstream->data_size > bytes.size() - bitstream->data_offset)
      return std::unexpected(call_error(CODE_FAIL, "the bitstream buffer is not described"));
    TRY_VOID(send(std::span(bytes).subspan(bitstream->data_offset, bitstream->data_size),
                  parameter_sets));
    return receive();
  }

  void end() { view_.reset(); }

private:
  // libavcodec keeps the parameter sets it was given; they go in again only when they change.
  bool parameter_sets_changed(std::span<const std::span<const uint8_t>> sets) const {
    return !std::ranges::equal(sets, sent_parameter_sets_,
                               [](auto a, const auto& b) { return std::ranges::equal(a, b); });
  }

  Result<void> send(std::span<const uint8_t> slices,
                    std::span<const std::span<const uint8_t>> parameter_sets) {
    size_t size = slices.size();
    bool with_sets = parameter_sets_changed(parameter_sets);
    if (with_sets)
      for (auto set : parameter_sets)
        size += sizeof START_CODE + set.size();
    av_packet_unref(packet_.get());
    if (int e = av_new_packet(packet_.get(), static_cast<int>(size)); e < 0)
      return std::unexpected(av_error(e, "making a packet"));
    uint8_t* out = packet_->data;
    if (with_sets) {
      sent_parameter_sets_.clear();
      for (auto set : parameter_sets) {
        out = std::copy(std::begin(START_CODE), std::end(START_CODE), out);
        out = std::ranges::copy(set, out).out;
        sent_parameter_sets_.emplace_back(set.begin(), set.end());
      }
    }
    std::ranges::copy(slices, out);
    if (int e = avcodec_send_packet(context_.get(), packet_.get()); e < 0) {
      sent_parameter_sets_.clear(); // what libavcodec kept is not known
      return std::unexpected(av_error(e, "decoding"));
    }
    return {};
  }

  Result<void> receive() {
    int e = avcodec_receive_frame(context_.get(), frame_.get());
    if (e == AVERROR(EAGAIN))
      return std::unexpected(call_error(CODE_FAIL, "the decoder gave no picture"));
    if (e < 0)
      return std::unexpected(av_error(e, "decoding"));
    auto result = store(*frame_);
    av_frame_unref(frame_.get());
    // A picture libavcodec holds back for reordering would come out with a later submit; the
    // stream is decoded in order, so there is none.
    return result;
  }

  Result<void> store(const AVFrame& f) {
    if (f.format != AV_PIX_FMT_YUV420P && f.format != AV_PIX_FMT_YUVJ420P)
      return std::unexpected(call_error(CODE_FAIL, "the decoder gave a picture of another format"));
    if (uint32_t(f.width) != desc_.sample_width || uint32_t(f.height) != desc_.sample_height)
      return std::unexpected(call_error(CODE_FAIL, "the decoder gave a picture of another size"));
    gpu::Texture& t = *view_->texture;
    if (t.width() < desc_.sample_width || t.height() < desc_.sample_height)
      return std::unexpected(call_error(CODE_FAIL, "the output view is too small"));
    gpu::Plane luma = t.plane(view_->slice, 0);
    gpu::Plane chroma = t.plane(view_->slice, 1);
    for (int y = 0; y < f.height; ++y)
      std::memcpy(luma.row(y), f.data[0] + size_t(y) * f.linesize[0], f.width);
    int cw = (f.width + 1) / 2, ch = (f.height + 1) / 2;
    for (int y = 0; y < ch; ++y)
      interleave(f.data[1] + size_t(y) * f.linesize[1], f.data[2] + size_t(y) * f.linesize[2],
                 chroma.row(y), cw);
    return {};
  }

  DecoderDesc desc_;
  std::unique_ptr<AVCodecContext, CodecContextFree> context_;
  std::unique_ptr<AVPacket, PacketFree> packet_;
  std::unique_ptr<AVFrame, FrameFree> frame_;
  std::vector<uint8_t> buffers_[3];
  std::vector<std::vector<uint8_t>> sent_parameter_sets_;
  std::optional<OutputView> view_;
};

class AvContext final : public VideoContext {
public:
  Result<BeginAnswer> begin_frame(VideoDecoder& d, const OutputView& view) override {
    return own(d).begin(view);
  }
  Result<std::span<uint8_t>> get_buffer(VideoDecoder& d, BufferType type) override {
    return own(d).buffer(type);
  }
  Result<void> release_buffer(VideoDecoder&, BufferType) override { return {}; }
  Result<void> submit(VideoDecoder& d, std::span<const BufferDesc> buffers,
                      std::span<const std::span<const uint8_t>> parameter_sets) override {
    return own(d).submit(buffers, parameter_sets);
  }
  Result<void> end_frame(VideoDecoder& d) override {
    own(d).end();
    return {};
  }

private:
  // Decoders reach this context only from this backend's device.
  static AvDecoder& own(VideoDecoder& d) { return static_cast<AvDecoder&>(d); }
};

class AvDevice final : public VideoDevice {
public:
  explicit AvDevice(gpu::DeviceRef device) : device_(std::move(device)) {}

  Result<bool> check_format(Profile profile, gpu::Format format) override {
    return profile == Profile::HevcMain && format == gpu::Format::Nv12 &&
           avcodec_find_decoder(AV_CODEC_ID_HEVC) != nullptr;
  }
  Result<uint32_t> config_count(const DecoderDesc&) override { return 1; }
  Result<DecoderConfig> config(const DecoderDesc&, uint32_t index) override {
    if (index != 0)
      return std::unexpected(call_error(CODE_FAIL, "no such configuration"));
    return DecoderConfig{1};
  }
  Result<std::unique_ptr<VideoDecoder>> create_decoder(const DecoderDesc& desc,
                                                       const DecoderConfig& config) override {
    if (desc.profile != Profile::HevcMain || desc.output_format != gpu::Format::Nv12 ||
        config.bitstream_raw != 1)
      return std::unexpected(call_error(CODE_FAIL, "the decoder can't be made so"));
    auto decoder = std::make_unique<AvDecoder>(desc);
    TRY_VOID(decoder->open());
    return std::unique_ptr<VideoDecoder>(std::move(decoder));
  }
  Result<OutputViewRef> create_output_view(const gpu::TextureRef& texture, Profile,
                                           uint32_t slice) override {
    if (!texture || texture->format() != gpu::Format::Nv12 ||
        !(texture->desc().bind_flags & gpu::BIND_DECODER) || slice >= texture->desc().array_size)
      return std::unexpected(call_error(CODE_FAIL, "the texture can't take decoded pictures"));
    return std::make_shared<const OutputView>(OutputView{texture, slice});
  }

private:
  gpu::DeviceRef device_;
};

class AvSystem final : public VideoSystem {
public:
  Result<std::shared_ptr<VideoDevice>> video_device(const gpu::DeviceRef& device) override {
    if (!device)
      return std::unexpected(call_error(CODE_POINTER, "there's no device"));
    return std::make_shared<AvDevice>(device);
  }
  Result<std::shared_ptr<VideoContext>> video_context(const gpu::ContextRef& context) override {
    if (!context)
      return std::unexpected(call_error(CODE_POINTER, "there's no context"));
    return std::make_shared<AvContext>();
  }
};

} // namespace

VideoSystem& libavcodec_video() {
  static AvSystem system; // stateless
  return system;
}

} // namespace tarvi::decoder
