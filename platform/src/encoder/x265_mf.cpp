// The media-transform-shaped encoder on libx265. It codes each sample as it comes, in as many
// slices as suit the size, and answers with its output at once, or, while pictures follow at
// their interval and each takes the coder most of it, with the next input (or on a drain). It keeps
// no long-term references and refuses that setting; a new mean bit rate while streaming starts the
// coder again with a key picture.
#include "platform/src/encoder/hevc_coder.h"
#include "platform/src/encoder/mf_interface.h"

#include <atomic>
#include <cstdio>
#include <deque>
#include <libyuv/convert_from_argb.h>

namespace tarvi::encoder::mf {
namespace {

// The types, the device and StartOfStream come in a fixed order: the input type is checked against
// the output type, and the coder opens only once the input type and a device are there. From then
// on two queues drive the caller. events_ says what to do next, and outputs_ holds the coded
// pictures that the output events announce.
class X265Transform final : public Transform {
public:
  // Each attribute is accepted and none is kept, so nothing set here changes the coding.
  Hr set_attribute(Attribute, uint32_t) override { return OK; }

  Hr set_device_manager(const gpu::DeviceRef& device) override {
    if (!device)
      return E_INVALIDARG;
    device_ = device;
    return OK;
  }

  // Settings that don't reach the coder are still answered with OK, so that a caller's usual setup
  // goes through. Settings whose value would change the shape of the stream are refused unless the
  // value fits what is coded here.
  Hr set_value(Property property, uint32_t value) override {
    switch (property) {
    case Property::LowLatency:
    case Property::RateControlMode:
    case Property::MaxBitRate:
    case Property::BufferSize:
    case Property::QualityVsSpeed:
      return OK;
    case Property::MeanBitRate:
      // The rate is kept as well as passed on, because before StartOfStream there is no coder to
      // take it and the one opened there reads bitrate_.
      bitrate_ = value;
      if (coder_)
        coder_->set_bitrate(value);
      return OK;
    case Property::GopSize:
      return value == 0xFFFFFFFF ? OK : E_INVALIDARG;
    case Property::BPictureCount:
      return value == 0 ? OK : E_INVALIDARG;
    case Property::ForceKeyFrame:
      // The request waits for the next sample that process_input hands to the coder. A zero
      // withdraws one that is still waiting.
      key_next_ = value != 0;
      return OK;
    case Property::LtrBufferControl:
    case Property::UseLtrFrame:
    case Property::MarkLtrFrame:
      return E_NOTIMPL;
    }
    return E_INVALIDARG;
  }

  Hr set_output_type(const MediaType& t) override {
    // NV12 has one chroma sample for each two columns and two rows, so odd sides can't be coded:
    // 1920x1080 passes, 1921x1080 does not. A zero frame rate denominator is refused because it
    // describes no rate.
    if (t.subtype != Subtype::Hevc || t.profile != 1 || t.width % 2 || t.height % 2 ||
        t.width < 16 || t.height < 16 || t.fps_den == 0)
      return INVALID_MEDIA_TYPE;
    output_ = t;
    // A type without a rate leaves the one set earlier through MeanBitRate in force.
    if (t.avg_bitrate)
      bitrate_ = t.avg_bitrate;
    return OK;
  }

  Hr set_input_type(const MediaType& t) override {
    // Without an output type there is no size to compare with, so the output type must be set
    // first. Nothing is scaled, hence the exact match.
    if (!output_ || t.subtype != Subtype::Nv12 || t.width != output_->width ||
        t.height != output_->height)
      return INVALID_MEDIA_TYPE;
    input_ = t;
    return OK;
  }

  Hr process_message(Message message) override {
    switch (message) {
    case Message::Flush:
      // A picture still held in the coder belongs to the stream being dropped. It is taken out and
      // thrown away here, or it would come back with the first input after the flush. If that
      // fails, both queues stay as they were.
      if (coder_ && coder_->holds() && !coder_->take_held())
        return E_FAIL;
      outputs_.clear();
      // Waiting requests for input go too, so the caller is asked for nothing more until
      // StartOfStream posts a new request.
      events_.clear();
      return OK;
    case Message::Drain:
      if (!coder_)
        return E_UNEXPECTED;
      if (coder_->holds()) {
        // The result has two layers: an error when the coder failed, and inside a success an
        // optional that may be empty. Only a picture that is really there is queued and announced.
        auto held = coder_->take_held();
        if (!held)
          return E_FAIL;
        if (*held)
          push_output(std::move(**held));
      }
      return OK;
    case Message::BeginStreaming:
      return OK;
    case Message::StartOfStream: {
      if (!input_ || !device_)
        return E_UNEXPECTED;
      // The coder is opened once and survives a flush, so a later start goes on with the same one
      // and only asks for a key picture, from which a decoder can begin.
      if (!coder_) {
        // The frame rate is a whole number, rounded down and at least 1: 60000/1001 gives 59, and
        // 1/2 gives 0, which is raised to 1.
        HevcSettings s{output_->width,
                       output_->height,
                       std::max(output_->fps_num / std::max(output_->fps_den, 1u), 1u),
                       bitrate_,
                       slices_for(output_->height),
                       0,
                       Holding::WhenSlow};
        auto coder = HevcCoder::open(s);
        if (!coder)
          return E_FAIL;
        coder_ = std::move(*coder);
      } else {
        key_next_ = true; // after a flush the stream starts again
      }
      // This is the first request for input. Each sample coded without error posts the next one,
      // which keeps the stream going.
      events_.push_back({EVENT_NEED_INPUT, OK});
      return OK;
    }
    case Message::EndOfStream:
    case Message::EndStreaming:
      return OK;
    }
    return E_INVALIDARG;
  }

  Hr next_event(Event& out) override {
    // The call doesn't wait: an empty queue is answered at once and the caller has to ask again.
    if (events_.empty())
      return NO_EVENTS_AVAILABLE;
    out = events_.front();
    events_.pop_front();
    return OK;
  }

  Hr process_input(const Sample& sample) override {
    if (!coder_)
      return E_UNEXPECTED;
    // Coded pictures must be collected before another sample is taken, which keeps outputs_ from
    // growing when the caller falls behind.
    if (!outputs_.empty())
      return NOT_ACCEPTING;
    const auto& t = sample.texture;
    // The view below takes its size from input_ and not from the texture, so a texture of another
    // size would be read wrongly or past its end.
    if (!t || t->format() != gpu::Format::Nv12 || t->width() != input_->width ||
        t->height() != input_->height)
      return E_INVALIDARG;
    const gpu::Texture& texture = *t;
    const gpu::ConstPlane luma = texture.plane(0, 0), chroma = texture.plane(0, 1);
    Nv12View view{luma.data, luma.pitch, chroma.data, chroma.pitch, input_->width, input_->height};
    auto coded = coder_->encode(view, sample.time, key_next_);
    key_next_ = false;
    if (!coded)
      return E_FAIL;
    // An empty optional means that the coder kept the picture and has nothing to give yet. That is
    // no error, and input is still asked for below, since the next sample is what brings the held
    // picture out.
    if (*coded)
      push_output(std::move(**coded));
    // This is posted after the output event. In the other order the caller would offer a sample
    // while outputs_ is still filled and get NOT_ACCEPTING.
    events_.push_back({EVENT_NEED_INPUT, OK});
    return OK;
  }

  Hr process_output(std::optional<OutputSample>& out) override {
    out.reset();
    if (outputs_.empty())
      return NEED_MORE_INPUT;
    CodedPicture picture = std::move(outputs_.front());
    outputs_.pop_front();
    // The bytes are moved out, so the caller owns them and the transform keeps no copy.
    out = OutputSample{std::move(picture.bytes), picture.key ? 1u : 0u};
    return OK;
  }

  Hr output_available_type(MediaType& out) override {
    if (!output_)
      return INVALID_MEDIA_TYPE;
    out = *output_;
    return OK;
  }
  // x265 writes the parameter sets into every key picture; the type carries none.
  Hr output_current_type(MediaType& out) override { return output_available_type(out); }

  Hr shutdown() override {
    // Without a coder, process_input and Drain answer E_UNEXPECTED. The types, the device and the
    // bit rate stay.
    coder_.reset();
    outputs_.clear();
    events_.clear();
    return OK;
  }

private:
  // Both queues are filled here together, so that each queued picture has its own event.
  void push_output(CodedPicture picture) {
    outputs_.push_back(std::move(picture));
    events_.push_back({EVENT_HAVE_OUTPUT, OK});
  }

  gpu::DeviceRef device_;
  std::optional<MediaType> output_, input_;
  uint32_t bitrate_ = 0;
  bool key_next_ = false;
  // Null until StartOfStream opens it and again after shutdown; the other calls use this to tell
  // whether streaming was set up.
  std::unique_ptr<HevcCoder> coder_;
  std::deque<CodedPicture> outputs_;
  std::deque<Event> events_;
};

} // namespace

std::string hr_text(Hr hr) {
  const char* text = "the operation failed";
  switch (hr) {
  case E_NOTIMPL:
    text = "Not implemented";
    break;
  case E_FAIL:
    text = "Unspecified error";
    break;
  case E_INVALIDARG:
    text = "The parameter is incorrect.";
    break;
  case E_UNEXPECTED:
    text = "Catastrophic failure";
    break;
  case NOT_ACCEPTING:
    text = "The request is invalid in the current state.";
    break;
  case INVALID_MEDIA_TYPE:
    text = "The data specified for the media type is invalid, inconsistent, or not supported by "
           "this object.";
    break;
  case ATTRIBUTE_NOT_FOUND:
    text = "The requested attribute was not found.";
    break;
  default:
    break;
  }
  char code[16];
  // The number is always added, so a status without a text of its own can still be told apart. Ten
  // characters and the closing NUL fit the 16 bytes.
  std::snprintf(code, sizeof code, "0x%08X", static_cast<uint32_t>(hr));
  return std::string(text) + " (" + code + ")";
}

const char* property_guid(Property property) {
  // The identifiers the system's codec interface gives these settings.
  switch (property) {
  case Property::LowLatency:
    return "9D3ECD55-89E8-490A-970A-0C9548D5A56E";
  case Property::RateControlMode:
    return "1C0608E9-370C-4710-8A58-CB6181C42423";
  case Property::MeanBitRate:
    return "F7222374-2144-4815-B550-A37F8E12EE52";
  case Property::MaxBitRate:
    return "9651EAE4-39B9-4EBF-85EF-D7F444EC7465";
  case Property::BufferSize:
    return "0DB96574-B6A4-4C8B-8106-3773DE0310CD";
  case Property::GopSize:
    return "95F31B26-95A4-41AA-9303-246A7FC6EEF1";
  case Property::BPictureCount:
    return "8D390AAC-DC5C-4200-B57F-814D04BABAB2";
  case Property::QualityVsSpeed:
    return "98332DF8-03CD-476B-89FA-3F9E442DEC9F";
  case Property::LtrBufferControl:
    return "A4A0E93D-4CBC-444C-89F4-826D310E92A7";
  case Property::ForceKeyFrame:
    return "398C1B98-8353-475A-9EF2-8F265D260345";
  case Property::UseLtrFrame:
    return "00752DB8-55F7-4F80-895B-27639195F2AD";
  case Property::MarkLtrFrame:
    return "E42F4748-A06D-4EF9-8CEA-3D05FDE3BD3B";
  }
  return "00000000-0000-0000-0000-000000000000";
}

Hr enumerate_hevc_encoders(const gpu::DeviceRef& device, std::vector<Activation>& out) {
  // The list is emptied before the check, so a refused call leaves no entries from an earlier one.
  out.clear();
  if (!device)
    return E_INVALIDARG;
  // The transform is made only when the activation is called, and each call makes a new one with
  // its own state. The device is not passed on: the transform gets it through set_device_manager.
  out.push_back(Activation{"x265 HEVC Encoder", [](std::unique_ptr<Transform>& transform) {
                             transform = std::make_unique<X265Transform>();
                             return OK;
                           }});
  return OK;
}

bool convert_to_nv12(gpu::Context& context, const gpu::Texture& bgra, gpu::Texture& nv12) {
  if (bgra.format() != gpu::Format::Bgra8 || nv12.format() != gpu::Format::Nv12 ||
      bgra.width() != nv12.width() || bgra.height() != nv12.height())
    return false;
  const gpu::ConstPlane in = bgra.plane(0);
  const gpu::Plane luma = nv12.plane(0, 0), chroma = nv12.plane(0, 1);
  const uint32_t width = nv12.width(), height = nv12.height();
  // Atomic because parts may run at the same time and each of them may set it. It is only ever set
  // to true, so one failed part fails the whole picture.
  std::atomic<bool> failed{false};
  // Parts of an even number of rows, so that each part's chroma rows are its own.
  context.in_row_parts(height, 2, size_t{width} * height * 6, [&](uint32_t first, uint32_t end) {
    // What libyuv calls ARGB lies in memory as B, G, R, A, which is the Bgra8 layout. Chroma has
    // half the rows: a part starting at row 270 writes its chroma from row 135.
    if (libyuv::ARGBToNV12(in.row(first), static_cast<int>(in.pitch), luma.row(first),
                           static_cast<int>(luma.pitch), chroma.row(first / 2),
                           static_cast<int>(chroma.pitch), static_cast<int>(width),
                           static_cast<int>(end - first)) != 0)
      failed = true;
  });
  return !failed;
}

} // namespace tarvi::encoder::mf
