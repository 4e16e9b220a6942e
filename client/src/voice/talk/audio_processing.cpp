#include "client/src/voice/talk/audio_processing.h"

#include <algorithm>
#include <cmath>
#include <speex/speex_resampler.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

namespace tarvi_client::voice {
namespace {

constexpr int RATE = 48000;

webrtc::StreamConfig mono() {
  return webrtc::StreamConfig(RATE, 1, false);
}

ApmPtr make_apm(bool echo) {
  webrtc::Config config;
  config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(echo));
  config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(echo));
  // No instance runs the module's gain control (GainController does that job); the
  // experimental AGC, which drives an analog microphone volume we do not have, stays off too.
  config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
  ApmPtr apm(webrtc::AudioProcessing::Create(config));
  webrtc::ProcessingConfig streams = {{mono(), mono(), mono(), mono()}};
  apm->Initialize(streams);
  return apm;
}

} // namespace

void ApmDelete::operator()(webrtc::AudioProcessing* apm) const {
  delete apm;
}

BlockResampler::BlockResampler(std::uint32_t device_rate) {
  if (device_rate != static_cast<std::uint32_t>(RATE) && device_rate >= 8000 &&
      device_rate <= 384000) {
    int err = 0;
    state_ = speex_resampler_init(1, device_rate, RATE, SPEEX_RESAMPLER_QUALITY_VOIP, &err);
    if (err != RESAMPLER_ERR_SUCCESS)
      state_ = nullptr;
    else
      speex_resampler_skip_zeros(state_);
  }
}

BlockResampler::BlockResampler(BlockResampler&& o) noexcept
    : state_(std::exchange(o.state_, nullptr)), pending_(std::move(o.pending_)) {}

BlockResampler& BlockResampler::operator=(BlockResampler&& o) noexcept {
  if (this != &o) {
    if (state_)
      speex_resampler_destroy(state_);
    state_ = std::exchange(o.state_, nullptr);
    pending_ = std::move(o.pending_);
  }
  return *this;
}

BlockResampler::~BlockResampler() {
  if (state_)
    speex_resampler_destroy(state_);
}

void BlockResampler::convert(std::span<const float> in, std::span<float> out) {
  if (!state_) {
    std::fill(out.begin(), out.end(), 0.0f);
    std::copy_n(in.begin(), std::min(in.size(), out.size()), out.begin());
    return;
  }
  // A resampler's output per block wobbles by a sample around the ratio; a small queue evens
  // it out, and a short start is padded with silence.
  float buffer[2048];
  spx_uint32_t in_len = static_cast<spx_uint32_t>(in.size());
  spx_uint32_t out_len = sizeof buffer / sizeof buffer[0];
  speex_resampler_process_float(state_, 0, in.data(), &in_len, buffer, &out_len);
  pending_.insert(pending_.end(), buffer, buffer + out_len);
  const std::size_t n = std::min(out.size(), pending_.size());
  const std::size_t pad = out.size() - n;
  std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(pad), 0.0f);
  std::copy_n(pending_.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(pad));
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
  if (pending_.size() > 2 * out.size()) // never let the queue become a delay
    pending_.erase(pending_.begin(), pending_.end() - static_cast<std::ptrdiff_t>(out.size()));
}

EchoProcessor::EchoProcessor(std::uint32_t device_rate, bool keep_noise)
    : resampler_(device_rate), apm_(make_apm(true)), scratch_(BLOCK) {
  apm_->echo_cancellation()->Enable(true);
  apm_->high_pass_filter()->Enable(true);
  apm_->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh);
  apm_->noise_suppression()->Enable(!keep_noise);
  apm_->gain_control()->Enable(false);
}

void EchoProcessor::far_end(std::span<const float> block) {
  const float* src[1] = {block.data()};
  float* dst[1] = {scratch_.data()};
  apm_->ProcessReverseStream(src, mono(), mono(), dst);
}

void EchoProcessor::process(std::span<const float> device_block, std::span<float> clean) {
  resampler_.convert(device_block, clean);
  const float* src[1] = {clean.data()};
  float* dst[1] = {clean.data()};
  // Delay-agnostic mode estimates the delay itself; the call only satisfies the interface.
  apm_->set_stream_delay_ms(0);
  apm_->ProcessStream(src, mono(), mono(), dst);
}

SpeechDetector::SpeechDetector(std::uint32_t rate)
    : resampler_(rate), apm_(make_apm(false)), scratch_(BLOCK) {
  apm_->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh);
  apm_->noise_suppression()->Enable(true);
}

float SpeechDetector::probability(std::span<const float> block) {
  resampler_.convert(block, scratch_);
  // Over digital silence the suppressor's prior keeps its last value, which may be high; a
  // block without any signal holds no speech.
  double energy = 0;
  for (float x : scratch_)
    energy += static_cast<double>(x) * x;
  if (energy < 1e-12 * BLOCK) {
    const float* src[1] = {scratch_.data()};
    float* dst[1] = {scratch_.data()};
    apm_->ProcessStream(src, mono(), mono(), dst);
    return 0.0f;
  }
  const float* src[1] = {scratch_.data()};
  float* dst[1] = {scratch_.data()};
  apm_->ProcessStream(src, mono(), mono(), dst);
  return apm_->noise_suppression()->speech_probability();
}

GainProcessor::GainProcessor() : detector_(RATE) {}

void GainProcessor::process(std::span<float> block) {
  // A sample that is not a number would stay in every estimate after it; it becomes silence.
  for (float& x : block)
    if (!std::isfinite(x))
      x = 0.0f;
  // The detector looks at the samples before they are raised, as the controller measures them.
  const float p = detector_.probability(block);
  controller_.process(block, p);
}

} // namespace tarvi_client::voice
