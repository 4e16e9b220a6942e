/*
 * Encodes a synthetic moving picture sequence with x265 and turns streams back into pictures with
 * two decoders. The encoder path copies out the bytes, picture order counts, IDR marks and
 * reconstruction of each coded picture, and each decoder gives one Planes per output picture. All
 * three store rows without stride padding, so Planes from different sources compare directly with
 * ==. Each call opens and closes its own codec state, and only the Stream passes between them.
 */
#include "tests/screen/hevc_streams.h"

extern "C" {
#include <libavcodec/avcodec.h>
}
#include <cstring>
#include <libde265/de265.h>
#include <random>
#include <stdexcept>
#include <string>
#include <x265.h>

namespace tarvi_test {

namespace {

// Expects buffers already sized for 4:2:0. The generator's state runs on from picture to picture,
// so pictures must be filled in order to get the same pixels again.
void fill_picture(std::vector<uint8_t>& y, std::vector<uint8_t>& u, std::vector<uint8_t>& v,
                  uint32_t w, uint32_t h, int n, std::mt19937& noise) {
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t c = 0; c < w; ++c) {
      // Bars are 24 columns wide in every 72 and move 3 columns left per picture: the edge at
      // column 24 for n = 0 is at 21 for n = 1. Each 32 rows shift the pattern by one bar.
      bool bar = ((c + 3 * n) / 24 + r / 32) % 3 == 0;
      // The noise flips only the low three bits, so a bar pixel stays within 216 to 223.
      y[r * w + c] = uint8_t(bar ? 220 : (c + r + 2 * n) & 0xFF) ^ uint8_t(noise() & 7);
    }
  for (uint32_t r = 0; r < h / 2; ++r)
    for (uint32_t c = 0; c < w / 2; ++c) {
      // Stays within 96 to 159, and the other chroma plane within 104 to 151, so neither wraps.
      u[r * (w / 2) + c] = uint8_t(128 + ((c + n) % 64) - 32);
      v[r * (w / 2) + c] = uint8_t(128 + ((r * 2 + n) % 48) - 24);
    }
}

} // namespace

Stream make_stream(const StreamSettings& s) {
  x265_param* p = x265_param_alloc();
  // The preset overwrites the whole parameter set, so it has to come before the individual fields.
  x265_param_default_preset(p, s.preset, "zerolatency");
  p->logLevel = X265_LOG_ERROR;
  p->sourceWidth = int(s.width);
  p->sourceHeight = int(s.height);
  p->fpsNum = 30;
  p->fpsDenom = 1;
  p->internalCsp = X265_CSP_I420;
  p->maxCUSize = s.ctu;
  p->minCUSize = 8;
  p->maxNumReferences = s.references;
  p->maxSlices = s.slices;
  p->bEnableWavefront = s.wpp;
  // Puts the parameter sets into the stream at keyframes; they are not fetched separately, and the
  // decoders have no other source for them.
  p->bRepeatHeaders = 1;
  p->keyframeMax = s.key_interval;
  p->bOpenGOP = 0;
  // Without B-frames, decoding order is also output order, so a decoder's picture i belongs to
  // unit i.
  p->bframes = 0;
  p->frameNumThreads = 1;
  // The value 8 wraps the POC LSBs after 256 pictures, 4 already after 16.
  p->log2MaxPocLsb = s.log2_max_poc_lsb;
  // A small pool of its own: without one, x265 cuts slices wrongly.
  x265_param_parse(p, "pools", "2");
  p->vui.bEnableVideoSignalTypePresentFlag = 1;
  p->vui.bEnableVideoFullRangeFlag = s.full_range;
  if (s.bt709) {
    p->vui.bEnableColorDescriptionPresentFlag = 1;
    p->vui.colorPrimaries = 1;
    p->vui.transferCharacteristics = 1;
    p->vui.matrixCoeffs = 1;
  }
  x265_encoder* encoder = x265_encoder_open(p);
  if (!encoder)
    throw std::runtime_error("x265 refuses the settings");

  Stream stream;
  std::vector<uint8_t> y(s.width * s.height), u(y.size() / 4), v(y.size() / 4);
  // The fixed seed gives every call the same noise.
  std::mt19937 noise(7);
  // Appends one entry to each of the stream's four vectors, which keeps their indices in step. The
  // payloads belong to the encoder and last only until its next call, so they are copied here.
  auto take = [&](x265_nal* nals, uint32_t count, const x265_picture& out) {
    // No NAL units means no picture came out, and `out` must not be read.
    if (count == 0)
      return;
    std::vector<uint8_t> unit;
    for (uint32_t i = 0; i < count; ++i)
      unit.insert(unit.end(), nals[i].payload, nals[i].payload + nals[i].sizeBytes);
    stream.units.push_back(std::move(unit));
    stream.pocs.push_back(out.poc);
    stream.idr.push_back(out.sliceType == X265_TYPE_IDR);
    Planes recon{s.width, s.height};
    for (int plane = 0; plane < 3; ++plane) {
      uint32_t w = plane ? (s.width + 1) / 2 : s.width, h = plane ? (s.height + 1) / 2 : s.height;
      auto& to = plane == 0 ? recon.y : plane == 1 ? recon.cb : recon.cr;
      const auto* from = static_cast<const uint8_t*>(out.planes[plane]);
      // Copies row by row to drop the stride padding; a null plane stays empty.
      for (uint32_t r = 0; r < h && from; ++r)
        to.insert(to.end(), from + r * out.stride[plane], from + r * out.stride[plane] + w);
    }
    stream.reconstructed.push_back(std::move(recon));
  };
  for (int n = 0; n < s.pictures; ++n) {
    fill_picture(y, u, v, s.width, s.height, n, noise);
    x265_picture in;
    x265_picture_init(p, &in);
    in.planes[0] = y.data();
    in.planes[1] = u.data();
    in.planes[2] = v.data();
    in.stride[0] = int(s.width);
    in.stride[1] = in.stride[2] = int(s.width / 2);
    in.pts = n;
    x265_picture out;
    x265_nal* nals = nullptr;
    uint32_t count = 0;
    x265_encoder_encode(encoder, &nals, &count, &in, &out);
    take(nals, count, out);
  }
  // A null input picture flushes what the encoder still holds, until it returns zero or an error.
  for (;;) {
    x265_picture out;
    x265_nal* nals = nullptr;
    uint32_t count = 0;
    if (x265_encoder_encode(encoder, &nals, &count, nullptr, &out) <= 0)
      break;
    take(nals, count, out);
  }
  x265_encoder_close(encoder);
  x265_param_free(p);
  x265_cleanup(); // lets the next stream choose another CTU size
  return stream;
}

std::vector<Planes> decode_with_libavcodec(const Stream& stream) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->thread_count = 1;
  avcodec_open2(c, codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<Planes> pictures;
  // Takes frames until the decoder wants more input or has ended. Emptying it after each packet
  // leaves it ready to accept the next.
  auto drain = [&] {
    while (avcodec_receive_frame(c, frame) == 0) {
      Planes p{uint32_t(frame->width), uint32_t(frame->height)};
      for (int plane = 0; plane < 3; ++plane) {
        int w = plane ? (frame->width + 1) / 2 : frame->width;
        int h = plane ? (frame->height + 1) / 2 : frame->height;
        auto& out = plane == 0 ? p.y : plane == 1 ? p.cb : p.cr;
        for (int r = 0; r < h; ++r)
          out.insert(out.end(), frame->data[plane] + r * frame->linesize[plane],
                     frame->data[plane] + r * frame->linesize[plane] + w);
      }
      pictures.push_back(std::move(p));
      av_frame_unref(frame);
    }
  };
  for (const auto& unit : stream.units) {
    // Allocates the zeroed padding that libavcodec requires behind the data, which the unit's own
    // vector lacks.
    av_new_packet(packet, int(unit.size()));
    std::memcpy(packet->data, unit.data(), unit.size());
    avcodec_send_packet(c, packet);
    av_packet_unref(packet);
    drain();
  }
  // A null packet signals the end of the stream and releases the pictures held back for
  // reordering.
  avcodec_send_packet(c, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&c);
  return pictures;
}

std::vector<Planes> decode_with_libde265(const Stream& stream) {
  de265_decoder_context* d = de265_new_decoder();
  std::vector<Planes> pictures;
  auto drain = [&] {
    int more = 1;
    while (more) {
      de265_error e = de265_decode(d, &more);
      // Other error codes do not end the loop; `more` decides then.
      if (e == DE265_ERROR_WAITING_FOR_INPUT_DATA)
        break;
      while (const de265_image* img = de265_get_next_picture(d)) {
        Planes p{uint32_t(de265_get_image_width(img, 0)), uint32_t(de265_get_image_height(img, 0))};
        for (int plane = 0; plane < 3; ++plane) {
          int stride = 0;
          const uint8_t* data = de265_get_image_plane(img, plane, &stride);
          int w = de265_get_image_width(img, plane), h = de265_get_image_height(img, plane);
          auto& out = plane == 0 ? p.y : plane == 1 ? p.cb : p.cr;
          for (int r = 0; r < h; ++r)
            out.insert(out.end(), data + r * stride, data + r * stride + w);
        }
        pictures.push_back(std::move(p));
      }
    }
  };
  // The whole stream first: libde265 finds the pictures' ends itself.
  for (size_t i = 0; i < stream.units.size(); ++i)
    de265_push_data(d, stream.units[i].data(), int(stream.units[i].size()), de265_PTS(i), nullptr);
  // Marks the end of input, so that the last picture is completed and output rather than waiting
  // for more data.
  de265_flush_data(d);
  drain();
  de265_free_decoder(d);
  return pictures;
}

} // namespace tarvi_test
