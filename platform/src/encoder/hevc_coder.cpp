#include "platform/src/encoder/hevc_coder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <libyuv/convert.h>
#include <string>
#include <thread>
#include <x265.h>

namespace tarvi::encoder {

struct HevcCoder::Native {
  x265_param* param = nullptr;
  x265_encoder* encoder = nullptr;
  x265_picture* picture = nullptr;

  ~Native() {
    if (encoder)
      x265_encoder_close(encoder);
    if (picture)
      x265_picture_free(picture);
    if (param)
      x265_param_free(param);
  }
};

namespace {

constexpr uint32_t WARM_UP_PICTURES = 10;
constexpr uint32_t TIGHT_PICTURES_TO_HOLD = 8;

// All cores but two: a picture codes on every thread its rows and slices can keep busy, and
// the threads sleep between pictures; the two left over keep the capture, the sound and the
// window going beside them.
uint32_t pool_threads(uint32_t wished) {
  if (wished)
    return wished;
  const uint32_t cores = std::thread::hardware_concurrency();
  return std::max(2u, cores > 2 ? cores - 2 : 0u);
}

// The stream the watching side expects: Main, 8-bit 4:2:0, an endless closed GOP with key
// pictures only on request, no B pictures and no look-ahead, one reference, the parameter sets
// before every key picture, the colour description of BT.601 limited-range YUV from sRGB, and
// no SEI that names the coder.
Result<x265_param*> make_param(const HevcSettings& s, const std::string& pools) {
  x265_param* p = x265_param_alloc();
  if (!p)
    return fail("x265 has no memory for its settings");
  if (x265_param_default_preset(p, "ultrafast", "zerolatency") < 0) {
    x265_param_free(p);
    return fail("x265 lacks the ultrafast preset");
  }
  p->logLevel = X265_LOG_NONE;
  p->sourceWidth = static_cast<int>(s.width);
  p->sourceHeight = static_cast<int>(s.height);
  p->fpsNum = std::max(s.fps, 1u);
  p->fpsDenom = 1;
  p->internalCsp = X265_CSP_I420;
  p->internalBitDepth = 8;
  p->numaPools = pools.c_str(); // copied by x265_encoder_open
  p->frameNumThreads = 1;
  p->bframes = 0;
  p->lookaheadDepth = 0;
  p->bOpenGOP = 0;
  p->keyframeMax = -1; // endless
  p->keyframeMin = 0;
  p->scenecutThreshold = 0;
  p->bIntraRefresh = 0;
  p->maxNumReferences = 1;
  p->bRepeatHeaders = 1;
  p->bAnnexB = 1;
  p->bEmitInfoSEI = 0;
  p->bEmitHRDSEI = 0;
  p->bEnableAccessUnitDelimiters = 0;
  p->decodedPictureHashSEI = 0;
  p->scalingLists = nullptr;
  p->maxSlices = std::max(s.slices, 1u);
  const int kbps = static_cast<int>(std::max<uint64_t>(s.bitrate / 1000, 1));
  p->rc.rateControlMode = X265_RC_ABR;
  p->rc.bitrate = kbps;
  p->rc.vbvMaxBitrate = kbps;
  p->rc.vbvBufferSize = std::max(kbps / static_cast<int>(p->fpsNum), 1);
  p->vui.bEnableVideoSignalTypePresentFlag = 1;
  p->vui.videoFormat = 5;
  p->vui.bEnableVideoFullRangeFlag = 0;
  p->vui.bEnableColorDescriptionPresentFlag = 1;
  p->vui.colorPrimaries = 1;
  p->vui.transferCharacteristics = 13;
  p->vui.matrixCoeffs = 5;
  if (x265_param_apply_profile(p, "main") < 0) {
    x265_param_free(p);
    return fail("x265 can't code the Main profile");
  }
  return p;
}

} // namespace

uint32_t slices_for(uint32_t height) {
  return std::clamp(height / 270, 1u, 4u);
}

HevcCoder::HevcCoder(const HevcSettings& settings) : settings_(settings) {
  settings_.fps = std::max(settings_.fps, 1u);
  const size_t luma = size_t{settings_.width} * settings_.height;
  y_.resize(luma);
  u_.resize(luma / 4);
  v_.resize(luma / 4);
}

HevcCoder::~HevcCoder() = default;

Result<std::unique_ptr<HevcCoder>> HevcCoder::open(const HevcSettings& settings) {
  if (settings.width < 16 || settings.height < 16 || settings.width > 8192 ||
      settings.height > 8192 || settings.width % 2 || settings.height % 2)
    return fail("x265 can't code pictures of " + std::to_string(settings.width) + "×" +
                std::to_string(settings.height));
  std::unique_ptr<HevcCoder> coder(new HevcCoder(settings));
  TRY_VOID(coder->reopen());
  return coder;
}

Result<void> HevcCoder::reopen() {
  auto native = std::make_unique<Native>();
  const std::string pools = std::to_string(pool_threads(settings_.threads));
  TRY(param, make_param(settings_, pools));
  native->param = param;
  native->encoder = x265_encoder_open(param);
  if (!native->encoder)
    return fail("x265 refused its settings");
  native->picture = x265_picture_alloc();
  if (!native->picture)
    return fail("x265 has no memory for a picture");
  x265_picture_init(param, native->picture);
  x265_picture& pic = *native->picture;
  pic.colorSpace = X265_CSP_I420;
  pic.bitDepth = 8;
  pic.planes[0] = y_.data();
  pic.planes[1] = u_.data();
  pic.planes[2] = v_.data();
  pic.stride[0] = static_cast<int>(settings_.width);
  pic.stride[1] = pic.stride[2] = static_cast<int>(settings_.width / 2);
  native_ = std::move(native);
  coded_since_open_ = 0;
  return {};
}

void HevcCoder::set_bitrate(uint32_t bitrate) {
  if (bitrate != settings_.bitrate)
    next_bitrate_ = bitrate;
  else
    next_bitrate_.reset();
}

Result<std::optional<CodedPicture>> HevcCoder::collect(void* nal_list, uint32_t count,
                                                       const void* out_picture) {
  auto* nals = static_cast<x265_nal*>(nal_list);
  const auto& out = *static_cast<const x265_picture*>(out_picture);
  CodedPicture coded;
  size_t total = 0;
  for (uint32_t i = 0; i < count; ++i)
    total += nals[i].sizeBytes;
  coded.bytes.reserve(total);
  for (uint32_t i = 0; i < count; ++i) {
    coded.bytes.insert(coded.bytes.end(), nals[i].payload, nals[i].payload + nals[i].sizeBytes);
    if (nals[i].type < 32) // a slice segment
      ++coded.slices;
  }
  coded.input = out.pts;
  coded.key = out.sliceType == X265_TYPE_IDR;
  coded.average_qp = out.frameData.qp;
  return coded;
}

bool HevcCoder::convert(uint32_t bytes_per_row, const ConvertRows& rows) {
  const uint32_t h = settings_.height;
  // The conversion of a large picture takes a part of the time x265 leaves its pool idle
  // between pictures.
  const uint32_t parts = platform::parts_for_bytes(size_t{bytes_per_row} * h);
  if (parts > 1 && !rows_)
    rows_ = std::make_unique<platform::RowWorkers>(2, "coder rows");
  if (parts < 2 || !rows_)
    return rows(0, h);
  std::atomic<bool> failed{false};
  // Parts of an even number of rows, so that each part's chroma rows are its own.
  rows_->run_rows(h, 2, parts, [&](uint32_t first, uint32_t end) {
    if (!rows(first, end))
      failed = true;
  });
  return !failed;
}

Result<std::optional<CodedPicture>> HevcCoder::encode(const BgraView& picture, int64_t input,
                                                      bool key) {
  if (picture.width != settings_.width || picture.height != settings_.height || !picture.pixels)
    return fail("the picture is not of the coder's size");
  const uint32_t w = settings_.width;
  const bool converted = convert(w * 4 + w * 3 / 2, [&](uint32_t first, uint32_t end) {
    return libyuv::ARGBToI420(picture.pixels + first * picture.stride,
                              static_cast<int>(picture.stride), y_.data() + size_t{first} * w,
                              static_cast<int>(w), u_.data() + size_t{first / 2} * (w / 2),
                              static_cast<int>(w / 2), v_.data() + size_t{first / 2} * (w / 2),
                              static_cast<int>(w / 2), static_cast<int>(w),
                              static_cast<int>(end - first)) == 0;
  });
  if (!converted)
    return fail("converting the picture");
  return encode_planes(input, key);
}

Result<std::optional<CodedPicture>> HevcCoder::encode(const Nv12View& picture, int64_t input,
                                                      bool key) {
  if (picture.width != settings_.width || picture.height != settings_.height || !picture.luma ||
      !picture.chroma)
    return fail("the picture is not of the coder's size");
  const uint32_t w = settings_.width;
  const bool converted = convert(w * 3, [&](uint32_t first, uint32_t end) {
    return libyuv::NV12ToI420(
               picture.luma + first * picture.luma_stride, static_cast<int>(picture.luma_stride),
               picture.chroma + (first / 2) * picture.chroma_stride,
               static_cast<int>(picture.chroma_stride), y_.data() + size_t{first} * w,
               static_cast<int>(w), u_.data() + size_t{first / 2} * (w / 2),
               static_cast<int>(w / 2), v_.data() + size_t{first / 2} * (w / 2),
               static_cast<int>(w / 2), static_cast<int>(w), static_cast<int>(end - first)) == 0;
  });
  if (!converted)
    return fail("converting the picture");
  return encode_planes(input, key);
}

// The new coder starts with a key picture.
Result<void> HevcCoder::reopen_for_new_rate() {
  settings_.bitrate = *next_bitrate_;
  next_bitrate_.reset();
  return reopen();
}

namespace {

// Whether a new rate lies a fifth or more away from the one being coded.
bool far_from(uint32_t coded, uint32_t wished) {
  const uint64_t apart = coded > wished ? coded - wished : wished - coded;
  return apart * 5 >= coded;
}

} // namespace

bool HevcCoder::should_hold(std::chrono::steady_clock::time_point now) {
  switch (settings_.holding) {
  case Holding::Never:
    return false;
  case Holding::Always:
    return true;
  case Holding::WhenSlow:
    break;
  }
  const double interval_ms = 1000.0 / settings_.fps;
  auto ms_since = [&](std::optional<std::chrono::steady_clock::time_point> t) {
    return std::chrono::duration<double, std::milli>(now - *t).count();
  };
  // A pause ends holding: the picture after it has nothing to overlap with.
  if (holding_ && (!last_in_ || ms_since(last_in_) > interval_ms * 1.5))
    holding_ = false;
  if (holding_)
    return true;
  // Holding starts once, several pictures in a row, each took x265 over three fifths of its
  // interval and the next came in less than a quarter of an interval after the call before
  // ended: then the caller has little time of its own left, and a picture late by a little
  // waits a whole interval. One such picture alone is the capture's unevenness.
  const bool tight =
      last_out_ && picture_ms_ > interval_ms * 0.6 && ms_since(last_out_) < interval_ms / 4;
  tight_in_a_row_ = tight ? tight_in_a_row_ + 1 : 0;
  holding_ = tight_in_a_row_ >= TIGHT_PICTURES_TO_HOLD;
  if (holding_)
    tight_in_a_row_ = 0;
  return holding_;
}

Result<void> HevcCoder::wait_in_flight() {
  x265_nal* nals = nullptr;
  uint32_t count = 0;
  x265_picture out;
  x265_picture_init(native_->param, &out);
  // A call without a picture waits for the one in flight and hands it over; with no B
  // pictures, no look-ahead and one frame thread it changes nothing else, and the next picture
  // is taken as usual.
  const int got = x265_encoder_encode(native_->encoder, &nals, &count, nullptr, &out);
  in_flight_ = false;
  if (got < 0)
    return fail("x265 failed to code a picture");
  if (got > 0) {
    TRY(coded, collect(nals, count, &out));
    if (coded)
      ready_.push_back(std::move(*coded));
  }
  return {};
}

Result<std::optional<CodedPicture>> HevcCoder::take_held() {
  if (ready_.empty() && in_flight_)
    TRY_VOID(wait_in_flight());
  if (ready_.empty())
    return std::nullopt;
  CodedPicture oldest = std::move(ready_.front());
  ready_.pop_front();
  return oldest;
}

Result<std::optional<CodedPicture>> HevcCoder::encode_planes(int64_t input, bool key) {
  const auto start = std::chrono::steady_clock::now();
  bool hold = should_hold(start) || holds();
  if (next_bitrate_ && (key || far_from(settings_.bitrate, *next_bitrate_))) {
    // What the old coder holds comes out before it closes.
    if (in_flight_)
      TRY_VOID(wait_in_flight());
    TRY_VOID(reopen_for_new_rate());
    key = true;
  }
  const auto begun = std::chrono::steady_clock::now();
  x265_picture& pic = *native_->picture;
  pic.pts = input;
  pic.sliceType = key ? X265_TYPE_IDR : X265_TYPE_AUTO;
  x265_nal* nals = nullptr;
  uint32_t count = 0;
  x265_picture out;
  x265_picture_init(native_->param, &out);
  // x265 starts coding the picture and answers with the one in flight before it, if any.
  const int got = x265_encoder_encode(native_->encoder, &nals, &count, &pic, &out);
  if (got < 0)
    return fail("x265 failed to code a picture");
  in_flight_ = true;
  if (got > 0) {
    TRY(coded, collect(nals, count, &out));
    if (coded && coded->input == input)
      in_flight_ = false;
    if (coded)
      ready_.push_back(std::move(*coded));
  }
  // One picture out per call: with an older one already out this one stays.
  hold = hold || !ready_.empty();
  if (in_flight_ && !hold) {
    TRY_VOID(wait_in_flight());
    if (!ready_.empty() && ready_.back().input != input)
      return fail("x265 gave another picture than the one handed in");
    // The first pictures of a coder (its pool warming up) and key pictures take longer than
    // the pictures that follow and say nothing of them.
    if (++coded_since_open_ > WARM_UP_PICTURES && !key) {
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun)
              .count();
      picture_ms_ = picture_ms_ == 0 ? ms : picture_ms_ * 0.75 + ms * 0.25;
    }
  }
  last_in_ = start;
  last_out_ = std::chrono::steady_clock::now();
  if (ready_.empty())
    return std::nullopt;
  CodedPicture oldest = std::move(ready_.front());
  ready_.pop_front();
  return oldest;
}

} // namespace tarvi::encoder
