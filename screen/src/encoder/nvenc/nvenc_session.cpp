/*
 * Runs one HEVC encoding session on an NVIDIA GPU: opening checks what the GPU can do, sets up the
 * encoder and registers the input texture, and each encode call then codes that texture once.
 * Flags record which resources are held, and release and destruction follow them. The reference
 * ring mirrors the coded pictures, so a loss can be answered by giving up references or with a key
 * picture. While slices can be watched, bytes go out before the picture is finished and are
 * checked against the finished one.
 */
#include "screen/src/encoder/nvenc/nvenc_session.h"

#include "platform/src/log.h"
#include "screen/src/encoder/nvenc/nvenc_status.h"

#include <algorithm>
#include <chrono>
#include <spdlog/fmt/fmt.h>
#include <thread>

namespace tarvi_screen::encoder {
namespace {

auto logger() {
  return tarvi::log::target("tarvi_screen::encoder::nvenc");
}

// The sum is 64-bit so it can't wrap, and the limit wins over the multiple. With 128, a height of
// 1080 becomes 9 blocks, or 1152, while a width of 1920 stays.
uint32_t round_up_within(uint32_t value, uint32_t multiple, uint32_t limit) {
  uint64_t up = (uint64_t{value} + multiple - 1) / multiple * multiple;
  return static_cast<uint32_t>(std::min<uint64_t>(up, limit));
}

// One less than the decoded picture buffer for the level limit of 8,912,896 luma samples.
uint32_t references_for(uint64_t area) {
  if (area <= 2'228'224)
    return 15;
  if (area <= 4'456'448)
    return 11;
  if (area <= 6'684'672)
    return 7;
  return 5;
}

} // namespace

tarvi::Result<> NvencSession::check(uint32_t status, const char* call) const {
  return check_nvenc(encoder_.get(), status, call);
}

NvencSession::~NvencSession() {
  if (!encoder_)
    return;
  // The input is unmapped before its registration goes, and the encoder, which all three calls
  // need, is destroyed last. A session that failed halfway through opening ends here too, so the
  // flags tell what it got.
  if (bitstream_)
    encoder_->destroy_bitstream();
  if (mapped_)
    encoder_->unmap_input();
  if (registered_)
    encoder_->unregister_resource();
  encoder_.reset(); // destroys the encoder
}

nv::InitParams NvencSession::init_params() const {
  nv::InitParams p;
  p.codec = nv::Codec::Hevc;
  p.width = width_;
  p.height = height_;
  p.frame_rate_num = fps_;
  p.frame_rate_den = 1;
  p.report_slice_offsets = slices_;
  p.enable_subframe_write = slices_;
  p.max_width = max_width_;
  p.max_height = max_height_;
  p.ultra_low_latency = true;
  p.config = config_;
  return p;
}

tarvi::Result<> NvencSession::initialize() {
  uint32_t status = encoder_->initialize(init_params());
  if (status != 0 && slices_) {
    logger()->warn("NVENC won't show slices as they're done; frames go out whole {}",
                   tarvi::log::field("status", nvenc_status_text(status)));
    // init_params() reads slices_, so it must be cleared before the second try; encode then takes
    // whole pictures only.
    slices_ = false;
    slice_offsets_.clear();
    status = encoder_->initialize(init_params());
  }
  return check(status, "nvEncInitializeEncoder");
}

tarvi::Result<> NvencSession::register_input(const gpu::TextureRef& texture) {
  TRY_VOID(check(encoder_->register_resource(texture, width_, height_), "nvEncRegisterResource"));
  registered_ = true;
  return {};
}

tarvi::Result<> NvencSession::reconfigure(bool reset) {
  return check(encoder_->reconfigure(init_params(), reset, reset), "nvEncReconfigureEncoder");
}

void NvencSession::log_opened() const {
  logger()->info("encoding HEVC with NVENC {} {} {} {} {}",
                 tarvi::log::field("size", fmt::format("({}, {})", width_, height_)),
                 tarvi::log::field("fps", fps_), tarvi::log::field("bitrate", bitrate_),
                 tarvi::log::field("references", references_),
                 tarvi::log::field("slices", slices_));
}

tarvi::Result<std::unique_ptr<NvencSession>>
open_nvenc(const NvencApi& api, const gpu::DeviceRef& device, const gpu::TextureRef& texture,
           uint32_t width, uint32_t height, uint32_t bitrate, uint32_t fps) {
  fps = std::max(fps, 1u);
  std::unique_ptr<nv::Session> handle;
  const uint32_t opened = api->open_session(device, handle);
  if (opened == nv::ERR_NO_ENCODE_DEVICE || opened == nv::ERR_UNSUPPORTED_DEVICE ||
      opened == nv::ERR_INVALID_DEVICE)
    return tarvi::fail(fmt::format("the GPU has no NVENC ({})", nvenc_status_text(opened)));
  if (opened != 0 || !handle)
    return tarvi::fail(
        fmt::format("opening an NVENC session failed: {}", nvenc_status_text(opened)));

  std::unique_ptr<NvencSession> s(new NvencSession());
  s->api_ = api;
  s->encoder_ = std::move(handle);
  s->device_ = device;
  s->max_width_ = s->width_ = width;
  s->max_height_ = s->height_ = height;
  s->fps_ = fps;
  s->bitrate_ = bitrate;

  std::vector<nv::Codec> codecs;
  TRY_VOID(s->check(s->encoder_->encode_guids(codecs), "nvEncGetEncodeGUIDs"));
  if (std::find(codecs.begin(), codecs.end(), nv::Codec::Hevc) == codecs.end())
    return tarvi::fail("this GPU's NVENC can't encode HEVC");

  // A failed query counts as 0: a feature stays off, and a size limit refuses any picture.
  auto cap = [&](nv::Cap c) {
    uint32_t value = 0;
    return s->encoder_->caps(nv::Codec::Hevc, c, value) == 0 ? value : 0u;
  };
  const uint32_t largest_width = cap(nv::Cap::WidthMax), largest_height = cap(nv::Cap::HeightMax);
  if (width > largest_width || height > largest_height)
    return tarvi::fail(fmt::format("{}x{} exceeds NVENC's HEVC limit of {}x{}", width, height,
                                   largest_width, largest_height));
  s->bitrate_changes_ = cap(nv::Cap::DynBitrateChange) != 0;
  if (cap(nv::Cap::DynResChange) != 0) {
    s->size_changes_ = true;
    s->max_width_ = round_up_within(width, 128, largest_width);
    s->max_height_ = round_up_within(height, 128, largest_height);
  }
  if (cap(nv::Cap::RefPicInvalidation) != 0)
    s->references_ = references_for(uint64_t{s->max_width_} * s->max_height_);
  if (cap(nv::Cap::SubframeReadback) == 0)
    s->slices_ = false;
  if (s->slices_)
    s->slice_offsets_.assign(size_t((s->max_width_ + 15) / 16) * ((s->max_height_ + 15) / 16), 0);

  nv::Config& c = s->config_;
  TRY_VOID(s->check(s->encoder_->preset_config(nv::Codec::Hevc, true, c),
                    "nvEncGetEncodePresetConfigEx"));
  c.main_profile = true;
  c.gop_length = 0xFFFFFFFF;
  c.frame_interval_p = 1;
  c.rate_control = nv::RateControl::Cbr;
  c.average_bitrate = c.max_bitrate = bitrate;
  // The buffer holds one picture's share of the bit rate: 20,000,000 at 60 fps gives 333,333 bits.
  // fps was raised to at least 1 above, so the division is defined.
  c.vbv_buffer_size = c.vbv_initial_delay = bitrate / fps;
  c.multi_pass = false;
  c.lookahead = false;
  c.zero_reorder_delay = true;
  c.idr_period = 0xFFFFFFFF;
  c.chroma_format_idc = 1;
  c.repeat_sps_pps = true;
  c.slice_mode = 3;
  c.slice_mode_data = 4;
  if (s->references_ != 0)
    c.max_num_ref_frames = s->references_;
  c.vui = {true, 5, false, true, 1, 13, 5};

  TRY_VOID(s->initialize());
  TRY_VOID(s->check(s->encoder_->create_bitstream(), "nvEncCreateBitstreamBuffer"));
  s->bitstream_ = true;
  TRY_VOID(s->register_input(texture));
  s->log_opened();
  return s;
}

tarvi::Result<> NvencSession::release_input() {
  if (mapped_) {
    // Cleared before the call, so the destructor doesn't repeat an unmap that failed.
    mapped_ = false;
    TRY_VOID(check(encoder_->unmap_input(), "nvEncUnmapInputResource"));
  }
  if (registered_) {
    registered_ = false;
    TRY_VOID(check(encoder_->unregister_resource(), "nvEncUnregisterResource"));
  }
  return {};
}

void NvencSession::set_bitrate(uint32_t target) {
  if (!bitrate_changes_ || target == bitrate_)
    return;
  // Put back on refusal, since every later reconfiguration sends config_ whole. Clearing
  // bitrate_changes_ then ends further attempts, so the warning comes once.
  const nv::Config kept = config_;
  config_.average_bitrate = config_.max_bitrate = target;
  config_.vbv_buffer_size = config_.vbv_initial_delay = target / fps_;
  if (auto done = reconfigure(false); !done) {
    config_ = kept;
    logger()->warn("NVENC keeps its bitrate: {} {}", done.error().text(),
                   tarvi::log::field("bitrate", bitrate_));
    bitrate_changes_ = false;
    return;
  }
  bitrate_ = target;
}

tarvi::Result<> NvencSession::retarget(const EncoderTarget& target, const gpu::TextureRef& input) {
  TRY_VOID(release_input());
  width_ = target.width;
  height_ = target.height;
  fps_ = std::max(target.fps, 1u);
  bitrate_ = target.bitrate;
  config_.average_bitrate = config_.max_bitrate = bitrate_;
  config_.vbv_buffer_size = config_.vbv_initial_delay = bitrate_ / fps_;
  TRY_VOID(reconfigure(true));
  TRY_VOID(register_input(input));
  // Pictures from before the reset can't be referred to, so the ring starts empty and a key
  // picture is due. With last_slices_ at 0 the next picture takes the waiting path, which learns
  // the slice count anew.
  ring_ = ReferenceRing{};
  average_qp_ = 51;
  last_slices_ = 0;
  key_wanted_ = true;
  log_opened();
  return {};
}

tarvi::Result<RangeAnswer> NvencSession::answer_lost_range(uint32_t first, uint32_t last) {
  const InvalidationPlan plan = ring_.plan_invalidation(first, last);
  if (plan.kind == InvalidationPlan::Kind::Nothing)
    return RangeAnswer::Recovered;
  if (plan.kind == InvalidationPlan::Kind::KeyPicture)
    return RangeAnswer::NeedKey;
  const auto& entries = ring_.entries();
  std::optional<size_t> fallback;
  // Searches back from the first picture to be given up for the newest one still usable.
  for (size_t i = plan.index; i-- > 0;)
    if (entries[i].usable) {
      fallback = i;
      break;
    }
  if (!fallback || entries.empty())
    return RangeAnswer::NeedKey;
  // With pictures 10 to 15 and a fallback of 11 the span is 4, which 5 references allow; a
  // fallback of 10 gives 5 and needs a key picture. Unsigned subtraction keeps this right when the
  // numbers pass 4294967295.
  const uint32_t span = entries.back().number - entries[*fallback].number; // wrapping
  if (span >= references_)
    return RangeAnswer::NeedKey;
  std::vector<uint32_t> numbers;
  for (size_t i = plan.index; i < entries.size(); ++i)
    if (entries[i].usable) {
      // The whole range is marked before the encoder is told, so an error partway leaves none of
      // it counted as usable.
      ring_.mark_unusable(i);
      numbers.push_back(entries[i].number);
    }
  for (uint32_t n : numbers)
    TRY_VOID(check(encoder_->invalidate_ref_frames(n), "nvEncInvalidateRefFrames"));
  return RangeAnswer::Recovered;
}

tarvi::Result<> NvencSession::unmap() {
  if (!mapped_)
    return {};
  mapped_ = false;
  return check(encoder_->unmap_input(), "nvEncUnmapInputResource");
}

void NvencSession::wrong_report() {
  // Counts in total, not in a row. At 3 encode stops watching slices, and the equality logs that
  // once.
  if (++wrong_reports_ == 3)
    logger()->warn("what NVENC said of frames it was encoding was wrong; they go out whole");
}

tarvi::Result<std::optional<CodedPicture>>
NvencSession::encode(uint32_t number, std::vector<uint8_t>& out, const PartialOutput& partial) {
  if (!registered_)
    return tarvi::fail("no input texture registered");
  TRY_VOID(unmap());
  TRY_VOID(check(encoder_->map_input(), "nvEncMapInputResource"));
  mapped_ = true;
  // Predicted before coding, because partial output needs a distance while the picture's type is
  // still unknown.
  const uint8_t distance0 = key_wanted_ ? 0 : ring_.distance(number);

  // From here on the picture is the encoder's: an error still advances the frame index and
  // unmaps the input.
  auto fail_after_coding = [&](tarvi::Error error) -> tarvi::Result<std::optional<CodedPicture>> {
    ++frame_index_;
    if (mapped_) {
      mapped_ = false;
      encoder_->unmap_input();
    }
    return std::unexpected(std::move(error));
  };

  nv::PicParams params;
  params.input_width = width_;
  params.input_height = height_;
  params.force_idr = params.output_spspps = key_wanted_;
  params.frame_idx = frame_index_;
  // The number serves as the timestamp, by which answer_lost_range later names the pictures to
  // invalidate.
  params.input_timestamp = number;
  key_wanted_ = false;
  const uint32_t coded = encoder_->encode_picture(params);
  // The input was taken but gave no output, so the index advances and the ring gets no entry.
  if (coded == nv::ERR_NEED_MORE_INPUT) {
    ++frame_index_;
    return std::nullopt;
  }
  if (auto ok = check(coded, "nvEncEncodePicture"); !ok)
    return fail_after_coding(ok.error());

  out.clear();
  bool sent = false, mismatch = false, key = false, done = false;
  auto take_whole = [&](const nv::Bitstream& b) {
    // The finished bytes must begin with those already sent. The size is tested first so that the
    // comparison can't read past a shorter buffer, and both come before out is overwritten.
    if (sent)
      mismatch =
          b.bytes.size() < out.size() || !std::equal(out.begin(), out.end(), b.bytes.begin());
    out.assign(b.bytes.begin(), b.bytes.end());
    average_qp_ = b.average_qp;
    key = b.type == nv::PictureType::I || b.type == nv::PictureType::Idr;
  };

  // Watching starts once a whole picture has reported its slices. It stops after three timeouts in
  // a row or three wrong reports; pictures then go through the waiting lock below.
  if (slices_ && last_slices_ != 0 && not_told_ <= 2 && wrong_reports_ < 3) {
    // Two picture times, about 33.3 ms at 60 fps.
    const auto deadline =
        std::chrono::steady_clock::now() + 2 * std::chrono::nanoseconds(1'000'000'000 / fps_);
    for (;;) {
      nv::Bitstream b;
      const uint32_t status = encoder_->lock_bitstream(true, b);
      if (status == 0) {
        bool appended = false;
        if (b.done) {
          take_whole(b);
          if (b.slices != 0)
            last_slices_ = b.slices;
          done = true;
        } else if (b.bytes.size() > out.size()) {
          // The bytes shown start at the picture's beginning, so only the new tail is added: with
          // 3000 held and 5000 shown, the last 2000.
          out.insert(out.end(), b.bytes.begin() + static_cast<ptrdiff_t>(out.size()),
                     b.bytes.end());
          appended = true;
        }
        if (auto ok = check(encoder_->unlock_bitstream(), "nvEncUnlockBitstream"); !ok)
          return fail_after_coding(ok.error());
        if (appended) {
          // The callback gets everything so far, not just the new tail, and runs after the unlock
          // so that its work doesn't keep the bitstream locked.
          partial(distance0, out);
          sent = true;
        }
        if (done) {
          not_told_ = 0;
          break;
        }
      } else if (status != nv::ERR_LOCK_BUSY) {
        logger()->warn("NVENC doesn't show frames while it encodes them; they go out whole {}",
                       tarvi::log::field("status", nvenc_status_text(status)));
        wrong_reports_ = 3;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        // The third timeout in a row finds 2 here, logs once and leaves 3, which fails the test
        // before the loop from then on. A picture finished in time sets the count back to 0.
        if (not_told_++ == 2)
          logger()->warn("NVENC doesn't tell when slices are done; frames go out whole");
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  // Also reached after a timeout with parts already sent; take_whole then checks them against the
  // finished picture.
  if (!done) {
    nv::Bitstream b;
    if (auto ok = check(encoder_->lock_bitstream(false, b), "nvEncLockBitstream"); !ok)
      return fail_after_coding(ok.error());
    take_whole(b);
    if (b.slices != 0 && slices_)
      last_slices_ = b.slices;
    if (auto ok = check(encoder_->unlock_bitstream(), "nvEncUnlockBitstream"); !ok)
      return fail_after_coding(ok.error());
  }

  ++frame_index_;
  // The ring has had no push since distance0 was taken, so the two can differ when a key picture
  // came out unasked: parts sent with distance 1 would then belong to a picture of distance 0.
  const uint8_t distance = key ? 0 : ring_.distance(number);
  const bool wrong = mismatch || (sent && distance != distance0);
  // Pushed even if the picture is dropped below, because the encoder has coded it and the ring
  // must keep in step.
  ring_.push(number, key);
  if (wrong) {
    // The shards already sent don't belong to this picture: it is dropped, and the share
    // asks for a key picture, as for a picture that could not be had.
    wrong_report();
    out.clear();
    return std::nullopt;
  }
  return CodedPicture{key, distance};
}

} // namespace tarvi_screen::encoder
