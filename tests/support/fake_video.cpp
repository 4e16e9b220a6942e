/*
 * Plays a video decoder without any hardware. The devices and contexts that FakeVideo hands out
 * take their answers from its script and write what they were given into its record. For a
 * picture, begin_frame stores the view in the decoder, submit paints that view's slice and
 * end_frame drops it again; the order of calls is logged, not enforced. Devices and contexts hold
 * a plain reference, so the FakeVideo has to outlive them.
 */
#include "tests/support/fake_video.h"

#include <algorithm>
#include <cstring>

namespace tarvi::decoder {

namespace {

// The value is an argument, so the caller has built it before the error is looked at; it must be
// valid to build even when an error is scripted.
template <typename T> Result<T> or_error(const std::optional<Error>& e, T value) {
  if (e)
    return std::unexpected(*e);
  return value;
}
Result<void> or_error(const std::optional<Error>& e) {
  if (e)
    return std::unexpected(*e);
  return {};
}

const char* buffer_name(BufferType t) {
  switch (t) {
  case BufferType::PictureParameters:
    return "parameters";
  case BufferType::Bitstream:
    return "bitstream";
  case BufferType::SliceControl:
    return "slices";
  }
  return "?";
}

// State kept between calls: three buffers indexed by BufferType and the view of the begun frame.
// The sizes are taken at creation, so changing script.buffer_bytes later leaves existing decoders
// as they are.
class FakeDecoder final : public VideoDecoder {
public:
  explicit FakeDecoder(const std::array<size_t, 3>& sizes) {
    for (int i = 0; i < 3; ++i)
      buffers[i].assign(sizes[i], 0);
  }
  std::vector<uint8_t> buffers[3];
  std::optional<OutputView> view;
};

class FakeContext final : public VideoContext {
public:
  explicit FakeContext(FakeVideo& v) : v_(v) {}

  Result<BeginAnswer> begin_frame(VideoDecoder& d, const OutputView& view) override {
    v_.record.calls.push_back("begin");
    // The count runs across frames. With pending_answers = 2, tries 1 and 2 answer Pending and try
    // 3 and later ones go on; another pending frame needs begin_tries set back.
    if (++v_.record.begin_tries <= v_.script.pending_answers)
      return BeginAnswer::Pending;
    TRY_VOID(or_error(v_.script.begin_error));
    own(d).view = view;
    v_.record.begun_view = view;
    return BeginAnswer::Begun;
  }
  Result<std::span<uint8_t>> get_buffer(VideoDecoder& d, BufferType type) override {
    v_.record.calls.push_back(std::string("get ") + buffer_name(type));
    int i = static_cast<int>(type);
    // The span points into the decoder's own vector, which is not cleared between pictures: bytes
    // the caller doesn't overwrite are still those of the picture before.
    return or_error(v_.script.get_errors[i], std::span<uint8_t>(own(d).buffers[i]));
  }
  Result<void> release_buffer(VideoDecoder& d, BufferType type) override {
    v_.record.calls.push_back(std::string("release ") + buffer_name(type));
    int i = static_cast<int>(type);
    const auto& bytes = own(d).buffers[i];
    auto& copy = type == BufferType::PictureParameters ? v_.record.picture_parameters
                 : type == BufferType::Bitstream       ? v_.record.bitstream
                                                       : v_.record.slice_control;
    // The whole buffer is copied, not just the part written, and before the scripted error is
    // returned, so a failed release still leaves its bytes in the record.
    copy = bytes;
    return or_error(v_.script.release_errors[i]);
  }
  Result<void> submit(VideoDecoder& d, std::span<const BufferDesc> buffers,
                      std::span<const std::span<const uint8_t>> sets) override {
    v_.record.calls.push_back("submit");
    v_.record.submitted.assign(buffers.begin(), buffers.end());
    v_.record.parameter_sets.clear();
    for (auto s : sets)
      v_.record.parameter_sets.emplace_back(s.begin(), s.end());
    // Comes after the recording, so a submit that fails can still be inspected, but before the
    // fill, so it leaves the slice unpainted.
    TRY_VOID(or_error(v_.script.submit_error));
    auto& view = own(d).view;
    if (view && v_.script.fill)
      if (auto value = v_.script.fill()) {
        // Only plane 0 is written; chroma keeps what it held.
        auto luma = view->texture->plane(view->slice, 0);
        for (uint32_t y = 0; y < luma.height; ++y)
          std::memset(luma.row(y), *value, luma.row_bytes());
      }
    return {};
  }
  Result<void> end_frame(VideoDecoder& d) override {
    v_.record.calls.push_back("end");
    // Dropped even when end_error is set, so a submit without a new begin_frame paints nothing.
    own(d).view.reset();
    return or_error(v_.script.end_error);
  }

private:
  static FakeDecoder& own(VideoDecoder& d) { return static_cast<FakeDecoder&>(d); }
  FakeVideo& v_;
};

class FakeDevice final : public VideoDevice {
public:
  explicit FakeDevice(FakeVideo& v) : v_(v) {}

  Result<bool> check_format(Profile, gpu::Format) override {
    return or_error(v_.script.check_format_error, v_.script.format_supported);
  }
  Result<uint32_t> config_count(const DecoderDesc&) override {
    return or_error(v_.script.config_count_error, uint32_t(v_.script.configs.size()));
  }
  Result<DecoderConfig> config(const DecoderDesc&, uint32_t index) override {
    // An empty optional equals no index, so unless a failure is scripted only an index past the
    // list fails.
    if (v_.script.config_fails_at == index || index >= v_.script.configs.size())
      return std::unexpected(call_error(CODE_FAIL, "no configuration"));
    return v_.script.configs[index];
  }
  Result<std::unique_ptr<VideoDecoder>> create_decoder(const DecoderDesc& desc,
                                                       const DecoderConfig&) override {
    v_.record.calls.push_back("create");
    TRY_VOID(or_error(v_.script.create_decoder_error));
    // Reached only on success, while "create" is logged for failures too; the two lists can differ
    // in length.
    v_.record.decoders.push_back(desc);
    return std::unique_ptr<VideoDecoder>(std::make_unique<FakeDecoder>(v_.script.buffer_bytes));
  }
  Result<OutputViewRef> create_output_view(const gpu::TextureRef& texture, Profile,
                                           uint32_t slice) override {
    if (v_.script.view_fails_at == slice)
      return std::unexpected(call_error(CODE_FAIL, "no view"));
    // An empty reference returned as success, which a caller checking only for errors would miss.
    if (v_.script.view_missing_at == slice)
      return OutputViewRef{};
    return std::make_shared<const OutputView>(OutputView{texture, slice});
  }

private:
  FakeVideo& v_;
};

} // namespace

Result<std::shared_ptr<VideoDevice>> FakeVideo::video_device(const gpu::DeviceRef&) {
  if (script.no_video_device)
    return std::unexpected(call_error(CODE_POINTER, "no video device"));
  return std::make_shared<FakeDevice>(*this);
}

Result<std::shared_ptr<VideoContext>> FakeVideo::video_context(const gpu::ContextRef&) {
  if (script.no_video_context)
    return std::unexpected(call_error(CODE_POINTER, "no video context"));
  return std::make_shared<FakeContext>(*this);
}

} // namespace tarvi::decoder
