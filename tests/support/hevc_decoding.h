/*
 * Keeps one decoder context across calls, copies each picture it gives into tightly packed planes,
 * and scores two planes against each other. The context holds the reference pictures, so the units
 * of a stream have to go to the same HevcTestDecoder in decoding order. A returned picture owns
 * its samples and stays valid after later calls.
 */
#pragma once
// Decodes HEVC access units with libavcodec for tests, and compares luma planes.
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarvi_test {

struct LumaPicture {
  int width = 0, height = 0;
  std::vector<uint8_t> y; // width × height
  std::vector<uint8_t> u; // (width / 2) × (height / 2) of 4:2:0 pictures, else empty
  // libavcodec's enum values as plain ints, -1 until a decoded picture fills them in.
  int pix_fmt = -1, colorspace = -1, color_range = -1, color_primaries = -1, color_trc = -1;
  int profile = -1;
};

class HevcTestDecoder {
public:
  HevcTestDecoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    ctx_ = avcodec_alloc_context3(codec);
    ctx_->thread_count = 1; // one picture out per picture in
    avcodec_open2(ctx_, codec, nullptr);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
  }
  ~HevcTestDecoder() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&ctx_);
  }
  HevcTestDecoder(const HevcTestDecoder&) = delete;
  HevcTestDecoder& operator=(const HevcTestDecoder&) = delete;

  // One access unit in, the decoded picture out if the decoder gave one.
  std::optional<LumaPicture> decode(std::span<const uint8_t> access_unit) {
    std::vector<uint8_t> padded(access_unit.begin(), access_unit.end());
    // libavcodec may read beyond the end of the data, so it needs zeroed padding there; the
    // packet's size leaves the padding out.
    padded.resize(access_unit.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    packet_->data = padded.data();
    packet_->size = static_cast<int>(access_unit.size());
    if (avcodec_send_packet(ctx_, packet_) < 0)
      return std::nullopt;
    // Also negative when the decoder merely wants more input, so an empty result is not always an
    // error.
    if (avcodec_receive_frame(ctx_, frame_) < 0)
      return std::nullopt;
    LumaPicture p;
    p.width = frame_->width;
    p.height = frame_->height;
    p.pix_fmt = frame_->format;
    p.colorspace = frame_->colorspace;
    p.color_range = frame_->color_range;
    p.color_primaries = frame_->color_primaries;
    p.color_trc = frame_->color_trc;
    p.profile = ctx_->profile;
    p.y.resize(size_t(p.width) * p.height);
    // Rows in the frame can be longer than the picture is wide, so they are copied one at a time
    // to leave out the padding.
    for (int r = 0; r < p.height; ++r)
      std::copy_n(frame_->data[0] + size_t(r) * frame_->linesize[0], p.width,
                  p.y.data() + size_t(r) * p.width);
    if (p.pix_fmt == AV_PIX_FMT_YUV420P) {
      const int cw = p.width / 2, ch = p.height / 2;
      p.u.resize(size_t(cw) * ch);
      for (int r = 0; r < ch; ++r)
        std::copy_n(frame_->data[1] + size_t(r) * frame_->linesize[1], cw,
                    p.u.data() + size_t(r) * cw);
    }
    av_frame_unref(frame_);
    return p;
  }

private:
  AVCodecContext* ctx_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
};

// Peak signal-to-noise ratio of two equally sized 8-bit planes, in dB (99 when equal).
inline double psnr(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  double sum = 0;
  // The sum stops at the shorter plane but is divided by a.size(), hence the need for equal sizes.
  // A difference of 10 in every sample gives 10 × log10(65025 / 100), about 28.1 dB.
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    double d = double(a[i]) - double(b[i]);
    sum += d * d;
  }
  if (sum == 0 || a.empty())
    return 99;
  return 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

} // namespace tarvi_test
