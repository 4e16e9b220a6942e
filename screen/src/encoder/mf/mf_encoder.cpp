/*
 * Drives a Media Foundation HEVC encoder through its event queue. encode() converts the input
 * texture to NV12, waits until the transform asks for input, submits the picture and collects a
 * coded one; when the transform keeps the picture back, there is none, and take_held() can drain
 * it later. Counters of input requests, ready outputs and held pictures link these steps, and
 * since the queue gives out an event once, whoever pulls it must record it. Pictures enter the
 * reference ring and the long-term slots when their output is taken, and these decide whether a
 * lost range needs a key picture.
 */
#include "screen/src/encoder/mf/mf_encoder.h"

#include "platform/src/log.h"

#include <algorithm>
#include <spdlog/fmt/fmt.h>
#include <thread>

namespace tarvi_screen::encoder {
namespace {

using Clock = std::chrono::steady_clock;

auto logger() {
  return tarvi::log::target("tarvi_screen::encoder::mf");
}

// The setting's refusal, logged and passed over.
void refused(mf::Property property, uint32_t value, mf::Hr hr) {
  logger()->debug("the encoder doesn't take {} = {}: {}", mf::property_guid(property), value,
                  mf::hr_text(hr));
}

// For settings the encoder can do without: a refusal is logged and reported as false, and the
// caller goes on.
bool try_setting(mf::Transform& t, mf::Property property, uint32_t value) {
  const mf::Hr hr = t.set_value(property, value);
  if (hr < 0)
    refused(property, value, hr);
  return hr >= 0;
}

mf::MediaType media_type(mf::Subtype subtype, uint32_t width, uint32_t height, uint32_t fps) {
  mf::MediaType t;
  t.subtype = subtype;
  t.width = width;
  t.height = height;
  t.fps_num = fps;
  t.fps_den = 1;
  return t; // the colour values are those the NVENC session signals
}

// The start of a sequence parameter set within the first 512 bytes.
bool has_sps(std::span<const uint8_t> bytes) {
  const size_t end = std::min<size_t>(bytes.size(), 512);
  // The mask keeps the six type bits of the unit header's first byte; type 33, a sequence
  // parameter set, gives 33 << 1 = 0x42. A four-byte start code is found too, through its last
  // three bytes.
  for (size_t i = 0; i + 4 <= end; ++i)
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && (bytes[i + 3] & 0x7E) == 0x42)
      return true;
  return false;
}

} // namespace

tarvi::Error mf_error(mf::Hr hr, const char* doing) {
  tarvi::Error error(mf::hr_text(hr));
  if (doing)
    return std::move(error).context(doing);
  return error;
}

void set_bitrate(mf::Transform& codec_api, uint32_t bitrate, uint32_t fps) {
  try_setting(codec_api, mf::Property::MeanBitRate, bitrate);
  try_setting(codec_api, mf::Property::MaxBitRate, bitrate);
  // Room for three average pictures: 6000000 at 60 pictures per second gives 100000 * 3 = 300000.
  try_setting(codec_api, mf::Property::BufferSize, bitrate / std::max(fps, 1u) * 3);
}

tarvi::Result<std::unique_ptr<MfEncoder>> open_mf_encoder(const gpu::Gpu& gpu,
                                                          const gpu::TextureRef& texture,
                                                          uint32_t width, uint32_t height,
                                                          uint32_t fps, uint32_t bitrate) {
  fps = std::max(fps, 1u);
  // Starting the component system and the media system has nothing to do here.
  std::vector<mf::Activation> candidates;
  if (mf::Hr hr = mf::enumerate_hevc_encoders(gpu.device, candidates); hr < 0)
    return std::unexpected(mf_error(hr));
  std::unique_ptr<mf::Transform> transform;
  std::string name;
  for (auto& candidate : candidates) {
    const std::string candidate_name = candidate.name.value_or("");
    if (mf::Hr hr = candidate.activate(transform); hr < 0 || !transform) {
      logger()->debug("the encoder can't be used: {} {}", mf::hr_text(hr),
                      tarvi::log::field("name", candidate_name));
      transform.reset();
      continue;
    }
    name = candidate_name;
    break;
  }
  if (!transform)
    return tarvi::fail(fmt::format("the GPU ({}) has no HEVC encoder", gpu.name));

  // The object owns the transform from here on, so an early return below shuts it down through the
  // destructor.
  std::unique_ptr<MfEncoder> e(new MfEncoder());
  e->transform_ = std::move(transform);
  mf::Transform& t = *e->transform_;
  // An asynchronous transform refuses to work until it is unlocked, so this goes first and must
  // succeed.
  if (mf::Hr hr = t.set_attribute(mf::Attribute::AsyncUnlock, 1); hr < 0)
    return std::unexpected(mf_error(hr));
  t.set_attribute(mf::Attribute::LowLatency, 1);
  if (mf::Hr hr = t.set_device_manager(gpu.device); hr < 0)
    return std::unexpected(mf_error(hr, "the encoder doesn't take textures"));

  t.set_value(mf::Property::LowLatency, 1);
  try_setting(t, mf::Property::RateControlMode, 1);
  set_bitrate(t, bitrate, fps);
  try_setting(t, mf::Property::GopSize, 0xFFFFFFFF);
  try_setting(t, mf::Property::BPictureCount, 0);
  try_setting(t, mf::Property::QualityVsSpeed, 0);
  // Whether the encoder keeps long-term references. Without them long_term_ stays empty, and a
  // lost range that touched the references can only be answered with a key picture.
  const bool keeps = try_setting(t, mf::Property::LtrBufferControl, 0x10002);

  // An encoder's input type depends on its output type, so the output type is set first.
  mf::MediaType output = media_type(mf::Subtype::Hevc, width, height, fps);
  output.avg_bitrate = bitrate;
  output.profile = 1;
  if (mf::Hr hr = t.set_output_type(output); hr < 0)
    return std::unexpected(mf_error(hr, "it doesn't encode such pictures"));
  if (mf::Hr hr = t.set_input_type(media_type(mf::Subtype::Nv12, width, height, fps)); hr < 0)
    return std::unexpected(mf_error(hr, "it doesn't take such pictures"));
  // The transform asks for input only after StartOfStream, so encode() would wait in vain without
  // it.
  for (auto message : {mf::Message::Flush, mf::Message::BeginStreaming, mf::Message::StartOfStream})
    if (mf::Hr hr = t.process_message(message); hr < 0)
      return std::unexpected(mf_error(hr));
  logger()->info("encoding HEVC with Media Foundation {} {} {} {} {}",
                 tarvi::log::field("encoder", name),
                 tarvi::log::field("size", fmt::format("({}, {})", width, height)),
                 tarvi::log::field("fps", fps), tarvi::log::field("bitrate", bitrate),
                 tarvi::log::field("keeps", keeps));

  e->gpu_ = gpu;
  gpu::TextureDesc desc;
  desc.width = width;
  desc.height = height;
  desc.format = gpu::Format::Nv12;
  desc.bind_flags = tarvi::gpu::BIND_RENDER_TARGET | tarvi::gpu::BIND_VIDEO_ENCODER;
  // The textures take turns, so the next picture is converted into another one than the encoder
  // was just given.
  for (int i = 0; i < 3; ++i) {
    auto made = gpu::make_texture(gpu.device, desc);
    if (!made)
      return std::unexpected(made.error());
    e->outputs_.push_back(*made);
  }
  e->input_view_ = texture;
  e->width_ = width;
  e->height_ = height;
  e->fps_ = fps;
  e->bitrate_ = bitrate;
  if (keeps)
    e->long_term_.emplace();
  return e;
}

MfEncoder::~MfEncoder() {
  if (!transform_)
    return;
  transform_->process_message(mf::Message::EndOfStream);
  transform_->process_message(mf::Message::EndStreaming);
  transform_->shutdown();
}

void MfEncoder::set_bitrate(uint32_t bitrate) {
  bitrate_ = bitrate;
  encoder::set_bitrate(*transform_, bitrate, fps_);
}

// Serves only a rendition of the same size, since the types and textures are fixed at opening. The
// converted picture came from the old texture, so it is marked stale, and the new rendition has to
// start from a key picture.
tarvi::Result<> MfEncoder::retarget(const EncoderTarget& target, const gpu::TextureRef& input) {
  if (target.width != width_ || target.height != height_)
    return tarvi::fail("the encoder is for another size");
  // A picture held for the rendition before goes nowhere.
  if (held_)
    TRY_VOID(start_again());
  input_view_ = input;
  prepared_ = false;
  if (target.bitrate != bitrate_)
    set_bitrate(target.bitrate);
  force_key_ = true;
  return {};
}

tarvi::Result<> MfEncoder::release_input() {
  input_view_.reset();
  prepared_ = false;
  // Restarting throws the held picture away, so it can't come out in the next rendition.
  if (held_)
    TRY_VOID(start_again());
  return {};
}

// Converting twice is avoided: a second call does nothing until encode() uses up the picture or
// the input changes. It writes to outputs_[next_] but leaves next_ for encode() to move.
tarvi::Result<> MfEncoder::prepare() {
  if (!input_view_)
    return tarvi::fail("there's nothing to encode");
  if (prepared_)
    return {};
  auto hold = gpu_.context->hold();
  if (!mf::convert_to_nv12(*gpu_.context, *input_view_, *outputs_[next_]))
    return tarvi::fail("converting the picture");
  prepared_ = true;
  return {};
}

// Counts from the latest submission: at 60 pictures per second the limit is 1250000 / 60 = 20833
// µs, against an interval of 16666 µs.
std::optional<Clock::time_point> MfEncoder::held_until() const {
  if (!held_)
    return std::nullopt;
  // A quarter of an interval for the capture's unevenness.
  return submitted_at_ + std::chrono::microseconds(1'250'000 / fps_);
}

// Draining makes the transform give out what it holds without another input. No long-term marking
// goes with this call, hence the empty `marked`.
tarvi::Result<std::optional<CodedPicture>> MfEncoder::take_held(uint32_t number,
                                                                std::vector<uint8_t>& out) {
  if (!held_)
    return std::nullopt;
  if (mf::Hr hr = transform_->process_message(mf::Message::Drain); hr < 0)
    return std::unexpected(mf_error(hr, "draining the encoder"));
  TRY(sample, take_ready_output());
  if (!sample)
    return std::nullopt;
  TRY(coded, take_output(number, *sample, std::nullopt, out));
  return coded;
}

// Books one output under the number of the call that takes it. The bytes are copied first, so a
// failure there leaves the ring and the long-term slots unchanged. A sample without the clean
// point flag counts as no key picture.
tarvi::Result<CodedPicture> MfEncoder::take_output(uint32_t number, const mf::OutputSample& sample,
                                                   std::optional<size_t> marked,
                                                   std::vector<uint8_t>& out) {
  if (held_)
    --held_;
  const bool is_key = sample.clean_point.value_or(0) != 0;
  TRY_VOID(copy_output(sample, is_key, out));
  // Nothing before a key picture may be referred to after it, so it takes slot 0 and slot 1 is
  // emptied.
  if (long_term_) {
    if (is_key) {
      (*long_term_)[0] = number;
      (*long_term_)[1].reset();
    } else if (marked) {
      (*long_term_)[*marked] = number;
    }
  }
  // Asked before the push, while the ring doesn't yet contain this picture.
  const uint8_t distance = is_key ? 0 : references_.distance(number);
  references_.push(number, is_key);
  return CodedPicture{is_key, distance};
}

tarvi::Result<> MfEncoder::set_codec_value(mf::Property property, uint32_t value) {
  if (mf::Hr hr = transform_->set_value(property, value); hr < 0)
    return std::unexpected(mf_error(hr, "telling the encoder"));
  return {};
}

// Looks back from plan.index for a usable entry that also sits in a long-term slot. With index 5
// and entry 3 in slot 1, entries 4 and up become unusable and the next encode() predicts from slot
// 1. When no such entry exists, NeedKey is only an answer: the key picture must be asked for
// separately.
tarvi::Result<RangeAnswer> MfEncoder::answer_lost_range(uint32_t first, uint32_t last) {
  const InvalidationPlan plan = references_.plan_invalidation(first, last);
  if (plan.kind == InvalidationPlan::Kind::Nothing)
    return RangeAnswer::Recovered;
  if (!long_term_ || plan.kind == InvalidationPlan::Kind::KeyPicture)
    return RangeAnswer::NeedKey;
  const auto& entries = references_.entries();
  for (size_t i = plan.index; i-- > 0;) {
    const auto& entry = entries[i];
    const auto& slots = *long_term_;
    if (!entry.usable || (slots[0] != entry.number && slots[1] != entry.number))
      continue;
    for (size_t j = i + 1; j < entries.size(); ++j)
      references_.mark_unusable(j);
    use_long_term_ = true;
    use_slot_ = slots[0] == entry.number ? 0 : 1;
    return RangeAnswer::Recovered;
  }
  return RangeAnswer::NeedKey;
}

// Pulls events until `done` holds: true then, false when the deadline passes with the queue empty.
// `done` is tested before each pull, so events already counted cost no wait, and those behind the
// deciding one stay queued.
template <typename Done, typename OnEvent>
tarvi::Result<bool> MfEncoder::wait(Clock::time_point deadline, Done done, OnEvent on_event) {
  for (;;) {
    if (done())
      return true;
    mf::Event event;
    const mf::Hr hr = transform_->next_event(event);
    if (hr == mf::NO_EVENTS_AVAILABLE) {
      if (Clock::now() >= deadline)
        return false;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      continue;
    }
    if (hr < 0)
      return std::unexpected(mf_error(hr, "encoding"));
    if (event.status < 0)
      return std::unexpected(mf_error(event.status, "encoding"));
    on_event(event.type);
  }
}

tarvi::Result<> MfEncoder::restart() {
  logger()->debug("the encoder left out a picture");
  return start_again();
}

// The order matters. The flush drops the pictures inside, then their leftover events are thrown
// away, and only then does StartOfStream make the transform ask for input; emptying the queue
// after it could lose that request. The counters restart with the queue, and a key picture is
// forced because the dropped pictures can't be predicted from. submitted_ goes on, so sample times
// keep rising.
tarvi::Result<> MfEncoder::start_again() {
  if (mf::Hr hr = transform_->process_message(mf::Message::Flush); hr < 0)
    return std::unexpected(mf_error(hr));
  mf::Event ignored;
  while (transform_->next_event(ignored) >= 0) {
  }
  if (mf::Hr hr = transform_->process_message(mf::Message::StartOfStream); hr < 0)
    return std::unexpected(mf_error(hr));
  input_requests_ = 0;
  ready_outputs_ = 0;
  held_ = 0;
  force_key_ = true;
  return {};
}

tarvi::Result<std::optional<mf::OutputSample>> MfEncoder::collect_output() {
  // Running out of time is no error here: with neither event, take_ready_output() waits on with
  // its own limit.
  TRY(answered, wait(
                    Clock::now() + MF_INPUT_WAIT, [&] { return input_requests_ || ready_outputs_; },
                    [&](uint32_t type) {
                      if (type == mf::EVENT_NEED_INPUT)
                        input_requests_ = 1;
                      if (type == mf::EVENT_HAVE_OUTPUT)
                        ready_outputs_ = 1;
                    }));
  (void)answered;
  // Asked for the next picture first: the encoder holds this one.
  if (input_requests_ && !ready_outputs_)
    return std::nullopt;
  return take_ready_output();
}

tarvi::Result<std::optional<mf::OutputSample>> MfEncoder::take_ready_output() {
  auto wait_for_output = [&]() -> tarvi::Result<bool> {
    return wait(
        Clock::now() + MF_OUTPUT_WAIT, [&] { return ready_outputs_ != 0; },
        [&](uint32_t type) {
          // Requests that arrive meanwhile are counted, so the next encode() can submit without
          // waiting for another.
          if (type == mf::EVENT_NEED_INPUT)
            ++input_requests_;
          if (type == mf::EVENT_HAVE_OUTPUT)
            ready_outputs_ = 1;
        });
  };
  TRY(ready, wait_for_output());
  if (!ready) {
    TRY_VOID(restart());
    return std::nullopt;
  }
  for (;;) {
    --ready_outputs_;
    std::optional<mf::OutputSample> sample;
    const mf::Hr hr = transform_->process_output(sample);
    // The transform wants its output type settled anew before it gives the picture. The type it
    // offers is taken as it is, and the output is then announced again, so another event is
    // awaited unless one is already counted.
    if (hr == mf::STREAM_CHANGE) {
      mf::MediaType type;
      if (mf::Hr got = transform_->output_available_type(type); got < 0)
        return std::unexpected(mf_error(got));
      if (mf::Hr set = transform_->set_output_type(type); set < 0)
        return std::unexpected(mf_error(set));
      if (ready_outputs_ == 0) {
        TRY(again, wait_for_output());
        if (!again)
          return std::nullopt;
      }
      continue;
    }
    if (hr < 0)
      return std::unexpected(mf_error(hr, "encoding"));
    // Success without a sample means that the picture was left out; restarting makes the next one
    // a key picture.
    if (!sample) {
      TRY_VOID(restart());
      return std::nullopt;
    }
    return sample;
  }
}

tarvi::Result<> MfEncoder::copy_output(const mf::OutputSample& sample, bool key,
                                       std::vector<uint8_t>& out) {
  out.clear();
  // A viewer must be able to start at any key picture, so one that comes without parameter sets
  // gets them put in front. They are read from the output type once and kept.
  if (key && !has_sps(sample.bytes)) {
    if (parameter_sets_.empty()) {
      mf::MediaType type;
      mf::Hr hr = transform_->output_current_type(type);
      if (hr >= 0 && !type.sequence_header)
        hr = mf::ATTRIBUTE_NOT_FOUND;
      if (hr < 0)
        return std::unexpected(mf_error(hr, "the encoder tells no parameters"));
      parameter_sets_ = *type.sequence_header;
    }
    out = parameter_sets_;
  }
  // A coded unit never ends in a zero byte, so zeros at the end are padding: 26 01 AF 00 00 is
  // copied up to AF. base() points just past the last nonzero byte, or to the start when all are
  // zero.
  auto last = std::find_if(sample.bytes.rbegin(), sample.bytes.rend(), [](uint8_t b) {
                return b != 0;
              }).base();
  out.insert(out.end(), sample.bytes.begin(), last);
  return {};
}

tarvi::Result<std::optional<CodedPicture>>
MfEncoder::encode(uint32_t number, std::vector<uint8_t>& out, const PartialOutput&) {
  // Converts only if prepare() wasn't called ahead. The texture is then used up whatever happens
  // next, so a later call converts afresh into the following one.
  TRY_VOID(prepare());
  prepared_ = false;
  const gpu::TextureRef& converted = outputs_[next_];
  next_ = (next_ + 1) % outputs_.size();
  const auto deadline = Clock::now() + MF_INPUT_WAIT;
  for (;;) {
    if (input_requests_ != 0) {
      const bool key = std::exchange(force_key_, false);
      const bool long_term = std::exchange(use_long_term_, false);
      // A key picture refers to nothing, so it overrides a pending long-term request, and both
      // flags are spent. Otherwise the bit of the slot is set: slot 1 gives 0x10002.
      if (key)
        TRY_VOID(set_codec_value(mf::Property::ForceKeyFrame, 1));
      else if (long_term)
        TRY_VOID(set_codec_value(mf::Property::UseLtrFrame, (1u << use_slot_) | 0x10000u));
      // Marks this picture as long-term at least 8 numbers after the newest one marked, in an
      // empty slot or over the older picture, but not in the slot it predicts from itself. With 24
      // in slot 0 and 32 in slot 1, picture 39 marks nothing (39 - 32 = 7), and picture 40
      // replaces 24. The unsigned distances stay right when numbers wrap.
      std::optional<size_t> marked;
      if (long_term_ && !key && submitted_ > 0) {
        auto& slots = *long_term_;
        auto distance = [&](uint32_t n) { return number - n; };
        std::optional<uint32_t> held;
        if (slots[0] && slots[1])
          held = distance(*slots[0]) < distance(*slots[1]) ? slots[0] : slots[1];
        else
          held = slots[0] ? slots[0] : slots[1];
        size_t m = !slots[1]                                   ? 1
                   : !slots[0]                                 ? 0
                   : distance(*slots[0]) > distance(*slots[1]) ? 0
                                                               : 1;
        const bool too_soon = held && distance(*held) < 8;
        const bool in_use = long_term && use_slot_ == m;
        if (!too_soon && !in_use) {
          TRY_VOID(set_codec_value(mf::Property::MarkLtrFrame, static_cast<uint32_t>(m)));
          marked = m;
        }
      }
      // Media Foundation counts time in units of 100 ns: at 60 pictures per second a picture lasts
      // 166666, and the third one starts at 333332.
      const int64_t duration = 10'000'000 / fps_;
      mf::Sample sample{converted, static_cast<int64_t>(submitted_) * duration, duration};
      if (mf::Hr hr = transform_->process_input(sample); hr < 0)
        return std::unexpected(mf_error(hr));
      --input_requests_;
      ++submitted_;
      ++held_;
      submitted_at_ = Clock::now();
      TRY(output, collect_output());
      if (!output)
        return std::nullopt;
      TRY(coded, take_output(number, *output, marked, out));
      return coded;
    }
    mf::Event event;
    const mf::Hr hr = transform_->next_event(event);
    if (hr == mf::NO_EVENTS_AVAILABLE) {
      // Unlike in collect_output(), time running out is an error here, as the picture couldn't
      // even be submitted.
      if (Clock::now() >= deadline)
        return tarvi::fail("the encoder takes no more pictures");
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      continue;
    }
    if (hr < 0)
      return std::unexpected(mf_error(hr, "encoding"));
    if (event.status < 0)
      return std::unexpected(mf_error(event.status, "encoding"));
    if (event.type == mf::EVENT_NEED_INPUT)
      input_requests_ = 1;
    // This output belongs to a picture submitted earlier; it is counted so that collect_output()
    // finds it after the next submission.
    if (event.type == mf::EVENT_HAVE_OUTPUT)
      ++ready_outputs_;
  }
}

} // namespace tarvi_screen::encoder
