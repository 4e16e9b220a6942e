// The picture device's HEVC decoder: libavcodec, fed the raw parameter sets and the slice data,
// one picture per submit, without cropping or output delay. libavcodec decodes the luma straight
// into the NV12 slice that the frame began on and the chroma into buffers of ours, interleaved
// into the slice after; the bitstream buffer handed out is the packet libavcodec reads.
#include "platform/src/decoder/video_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cstring>
#include <emmintrin.h>
#include <memory>
#include <optional>
#include <set>
#include <utility>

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
struct BufferFree {
  void operator()(AVBufferRef* b) const { av_buffer_unref(&b); }
};
struct PoolFree {
  void operator()(AVBufferPool* p) const { av_buffer_pool_uninit(&p); }
};

constexpr size_t ROW_ALIGN = 64;
// Past the end of a plane libavcodec may read a little, as its own buffers allow.
constexpr size_t PLANE_OVERREAD = 16 + ROW_ALIGN;

size_t align_up(size_t v, size_t to) {
  return (v + to - 1) / to * to;
}

// The texture slices libavcodec holds pictures in, as references or as the picture being
// decoded: none is handed out again until libavcodec lets it go. Shared with the buffers, which
// may be let go after the decoder is gone.
using HeldSlices = std::set<std::pair<const gpu::Texture*, uint32_t>>;

// What a luma buffer in a texture slice keeps: the texture itself and the slice's place in the
// held set.
struct SliceLease {
  std::shared_ptr<HeldSlices> held;
  gpu::TextureRef texture;
  uint32_t slice = 0;

  static void release(void* opaque, uint8_t*) {
    std::unique_ptr<SliceLease> lease(static_cast<SliceLease*>(opaque));
    lease->held->erase({lease->texture.get(), lease->slice});
  }
};

// Cb and Cr rows into one NV12 chroma row, 16 pairs at a time.
void interleave(const uint8_t* cb, const uint8_t* cr, uint8_t* out, size_t count) {
  size_t x = 0;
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

// A picture's chroma is mostly out of the caches by the time it is interleaved, and the
// processor's own prefetching keeps up with the three rows poorly: each row asks for the
// lines of the row two below.
constexpr size_t PREFETCH_ROWS = 2;
constexpr size_t LINE = 64;

// `rows` rows of `count` Cb and Cr samples into NV12 rows, each plane's rows its pitch apart.
void interleave_rows(const uint8_t* cb, size_t cb_pitch, const uint8_t* cr, size_t cr_pitch,
                     uint8_t* out, size_t out_pitch, size_t count, size_t rows) {
  for (size_t y = 0; y < rows; ++y) {
    const uint8_t* b = cb + y * cb_pitch;
    const uint8_t* r = cr + y * cr_pitch;
    uint8_t* o = out + y * out_pitch;
    size_t x = 0;
    for (; x + LINE <= count; x += LINE) {
      __builtin_prefetch(b + x + PREFETCH_ROWS * cb_pitch);
      __builtin_prefetch(r + x + PREFETCH_ROWS * cr_pitch);
      __builtin_prefetch(o + 2 * x + PREFETCH_ROWS * out_pitch, 1);
      __builtin_prefetch(o + 2 * x + LINE + PREFETCH_ROWS * out_pitch, 1);
      interleave(b + x, r + x, o + 2 * x, LINE);
    }
    interleave(b + x, r + x, o + 2 * x, count - x);
  }
}

class AvDecoder final : public VideoDecoder {
public:
  explicit AvDecoder(const DecoderDesc& desc)
      : desc_(desc), bitstream_bytes_(std::max<size_t>(
                         size_t(desc.sample_width) * desc.sample_height * 2, 2 << 20)) {
    buffers_[0].resize(PARAMETER_BUFFER_BYTES);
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
    context_->opaque = this;
    context_->get_buffer2 = get_buffer;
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
    if (type == BufferType::Bitstream) {
      // A packet libavcodec still holds is not written over: the next one gets a new buffer.
      if (!bitstream_ || !av_buffer_is_writable(bitstream_.get()))
        bitstream_.reset(av_buffer_alloc(bitstream_bytes_ + AV_INPUT_BUFFER_PADDING_SIZE));
      if (!bitstream_)
        return std::unexpected(call_error(CODE_FAIL, "out of memory"));
      return std::span<uint8_t>(bitstream_->data, bitstream_bytes_);
    }
    return std::span<uint8_t>(buffers_[static_cast<int>(type)]);
  }

  Result<void> submit(std::span<const BufferDesc> buffers,
                      std::span<const std::span<const uint8_t>> parameter_sets) {
    if (!view_)
      return std::unexpected(call_error(CODE_FAIL, "no frame is begun"));
    auto bitstream = std::ranges::find(buffers, BufferType::Bitstream, &BufferDesc::type);
    if (bitstream == buffers.end() || !bitstream_ || bitstream->data_offset > bitstream_bytes_ ||
        bitstream->data_size > bitstream_bytes_ - bitstream->data_offset)
      return std::unexpected(call_error(CODE_FAIL, "the bitstream buffer is not described"));
    TRY_VOID(send(bitstream->data_offset, bitstream->data_size, parameter_sets));
    return receive();
  }

  void end() { view_.reset(); }

private:
  // libavcodec keeps the parameter sets it was given; they go in again only when they change.
  bool parameter_sets_changed(std::span<const std::span<const uint8_t>> sets) const {
    return !std::ranges::equal(sets, sent_parameter_sets_,
                               [](auto a, const auto& b) { return std::ranges::equal(a, b); });
  }

  Result<void> send_packet() {
    if (int e = avcodec_send_packet(context_.get(), packet_.get()); e < 0) {
      av_packet_unref(packet_.get());
      sent_parameter_sets_.clear(); // what libavcodec kept is not known
      return std::unexpected(av_error(e, "decoding"));
    }
    av_packet_unref(packet_.get());
    return {};
  }

  // Parameter sets that changed go in a packet of their own, so that the slices are read where
  // they were written.
  Result<void> send(size_t offset, size_t size,
                    std::span<const std::span<const uint8_t>> parameter_sets) {
    if (parameter_sets_changed(parameter_sets)) {
      size_t bytes = 0;
      for (auto set : parameter_sets)
        bytes += sizeof START_CODE + set.size();
      av_packet_unref(packet_.get());
      if (int e = av_new_packet(packet_.get(), static_cast<int>(bytes)); e < 0)
        return std::unexpected(av_error(e, "making a packet"));
      uint8_t* out = packet_->data;
      sent_parameter_sets_.clear();
      for (auto set : parameter_sets) {
        out = std::copy(std::begin(START_CODE), std::end(START_CODE), out);
        out = std::ranges::copy(set, out).out;
        sent_parameter_sets_.emplace_back(set.begin(), set.end());
      }
      TRY_VOID(send_packet());
    }
    av_packet_unref(packet_.get());
    packet_->buf = av_buffer_ref(bitstream_.get());
    if (!packet_->buf)
      return std::unexpected(call_error(CODE_FAIL, "out of memory"));
    packet_->data = bitstream_->data + offset;
    packet_->size = static_cast<int>(size);
    std::memset(packet_->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    return send_packet();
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
    if (f.data[0] != luma.data)
      for (int y = 0; y < f.height; ++y)
        std::memcpy(luma.row(y), f.data[0] + size_t(y) * f.linesize[0], f.width);
    interleave_rows(f.data[1], size_t(f.linesize[1]), f.data[2], size_t(f.linesize[2]), chroma.data,
                    chroma.pitch, size_t(f.width + 1) / 2, size_t(f.height + 1) / 2);
    return {};
  }

  // libavcodec's frame buffers: the luma in the begun slice, when libavcodec does not hold it
  // already and it is laid out as libavcodec needs, else libavcodec's own buffers.
  static int get_buffer(AVCodecContext* c, AVFrame* f, int flags) {
    auto* self = static_cast<AvDecoder*>(c->opaque);
    if (self->into_slice(*c, *f))
      return 0;
    return avcodec_default_get_buffer2(c, f, flags);
  }

  bool into_slice(AVCodecContext& c, AVFrame& f) {
    if (!view_ || f.format != AV_PIX_FMT_YUV420P || f.width <= 0 || f.height <= 0 ||
        uint32_t(f.width) != desc_.sample_width || uint32_t(f.height) != desc_.sample_height)
      return false;
    gpu::Texture& t = *view_->texture;
    if (held_->contains({&t, view_->slice}))
      return false;
    int w = f.width, h = f.height;
    int align[AV_NUM_DATA_POINTERS] = {};
    avcodec_align_dimensions2(&c, &w, &h, align);
    const gpu::Plane luma = t.plane(view_->slice, 0);
    const gpu::Plane chroma = t.plane(view_->slice, 1);
    // The chroma plane follows the luma in the slice, so reads past the luma stay in it.
    if (size_t(w) > luma.pitch || uint32_t(h) > luma.height || align[0] <= 0 ||
        luma.pitch % size_t(align[0]) != 0 || reinterpret_cast<uintptr_t>(luma.data) % ROW_ALIGN ||
        chroma.data != luma.data + luma.pitch * luma.height || chroma.height == 0)
      return false;
    const size_t chroma_pitch = align_up(size_t(w + 1) / 2, ROW_ALIGN);
    const size_t chroma_rows = size_t(h + 1) / 2;
    const size_t chroma_bytes = chroma_pitch * chroma_rows * 2 + PLANE_OVERREAD;
    if (!chroma_pool_ || chroma_pool_bytes_ != chroma_bytes) {
      chroma_pool_.reset(av_buffer_pool_init(chroma_bytes, nullptr));
      chroma_pool_bytes_ = chroma_bytes;
      if (!chroma_pool_)
        return false;
    }
    std::unique_ptr<AVBufferRef, BufferFree> cb(av_buffer_pool_get(chroma_pool_.get()));
    if (!cb || reinterpret_cast<uintptr_t>(cb->data) % ROW_ALIGN)
      return false;
    auto lease = std::make_unique<SliceLease>(SliceLease{held_, view_->texture, view_->slice});
    AVBufferRef* lb =
        av_buffer_create(luma.data, luma.pitch * luma.height, SliceLease::release, lease.get(), 0);
    if (!lb)
      return false;
    lease.release();
    held_->insert({&t, view_->slice});
    f.buf[0] = lb;
    f.buf[1] = cb.release();
    f.data[0] = luma.data;
    f.data[1] = f.buf[1]->data;
    f.data[2] = f.data[1] + chroma_pitch * chroma_rows;
    f.linesize[0] = int(luma.pitch);
    f.linesize[1] = f.linesize[2] = int(chroma_pitch);
    f.extended_data = f.data;
    return true;
  }

  DecoderDesc desc_;
  std::shared_ptr<HeldSlices> held_ = std::make_shared<HeldSlices>();
  std::unique_ptr<AVBufferPool, PoolFree> chroma_pool_;
  size_t chroma_pool_bytes_ = 0;
  size_t bitstream_bytes_;
  std::unique_ptr<AVBufferRef, BufferFree> bitstream_;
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
