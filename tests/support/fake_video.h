#pragma once
// A scriptable video system for tests: every call can be made to fail, the frame can stay
// pending for a number of tries, buffers can be any size. It records what it was given and
// "decodes" by filling the view's slice with a value of the test's choice.
#include "platform/src/decoder/video_decoder.h"

#include <array>
#include <functional>
#include <map>

namespace tarvi::decoder {

struct FakeScript {
  bool no_video_device = false;
  bool no_video_context = false;
  std::optional<Error> check_format_error;
  bool format_supported = true;
  std::optional<Error> config_count_error;
  std::vector<DecoderConfig> configs = {{1}};
  std::optional<uint32_t> config_fails_at;
  std::optional<Error> create_decoder_error;
  std::optional<uint32_t> view_fails_at;   // slice whose view fails
  std::optional<uint32_t> view_missing_at; // slice whose view is not given
  int pending_answers = 0;                 // begin_frame answers "pending" this often first
  std::optional<Error> begin_error;
  std::array<size_t, 3> buffer_bytes = {256, 1 << 20, 10 * 64};
  std::array<std::optional<Error>, 3> get_errors;
  std::array<std::optional<Error>, 3> release_errors;
  std::optional<Error> submit_error;
  std::optional<Error> end_error;
  // Luma value written over the begun slice at submit (none: the slice is left as it is).
  std::function<std::optional<uint8_t>()> fill;
};

// What the fake saw; the last picture's buffers are kept whole.
struct FakeRecord {
  std::vector<std::string> calls;
  std::vector<DecoderDesc> decoders;
  int begin_tries = 0;
  std::vector<uint8_t> picture_parameters, bitstream, slice_control;
  std::vector<BufferDesc> submitted;
  std::vector<std::vector<uint8_t>> parameter_sets;
  std::optional<OutputView> begun_view;
};

class FakeVideo final : public VideoSystem {
public:
  FakeScript script;
  FakeRecord record;

  Result<std::shared_ptr<VideoDevice>> video_device(const gpu::DeviceRef& device) override;
  Result<std::shared_ptr<VideoContext>> video_context(const gpu::ContextRef& context) override;
};

} // namespace tarvi::decoder
