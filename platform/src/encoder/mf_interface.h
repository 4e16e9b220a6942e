#pragma once
// A hardware encoder in the way Windows' media transforms drive one: listed for an adapter,
// activated, given the device, told its settings through a codec interface, given media types,
// streamed with messages, fed samples when it asks for input by an event and emptied when it
// announces output by another. Calls answer with a result code numbered as that system
// numbers them (negative is a failure). The backend here codes with libx265.
#include "platform/src/gpu/device.h"
#include "platform/src/gpu/texture.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvi::encoder::mf {

using Hr = int32_t;
inline constexpr Hr OK = 0;
inline constexpr Hr E_NOTIMPL = static_cast<Hr>(0x80004001);
inline constexpr Hr E_FAIL = static_cast<Hr>(0x80004005);
inline constexpr Hr E_INVALIDARG = static_cast<Hr>(0x80070057);
inline constexpr Hr E_UNEXPECTED = static_cast<Hr>(0x8000FFFF);
inline constexpr Hr NOT_ACCEPTING = static_cast<Hr>(0xC00D36B5);       // MF_E_NOTACCEPTING
inline constexpr Hr NEED_MORE_INPUT = static_cast<Hr>(0xC00D6D72);     // TRANSFORM_NEED_MORE_INPUT
inline constexpr Hr STREAM_CHANGE = static_cast<Hr>(0xC00D6D61);       // TRANSFORM_STREAM_CHANGE
inline constexpr Hr NO_EVENTS_AVAILABLE = static_cast<Hr>(0xC00D3E80); // MF_E_NO_EVENTS_AVAILABLE
inline constexpr Hr ATTRIBUTE_NOT_FOUND = static_cast<Hr>(0xC00D36E6);
inline constexpr Hr INVALID_MEDIA_TYPE = static_cast<Hr>(0xC00D36B4);

// The system's text for a result code, as its error messages give it.
std::string hr_text(Hr hr);

inline constexpr uint32_t EVENT_NEED_INPUT = 601;
inline constexpr uint32_t EVENT_HAVE_OUTPUT = 602;

enum class Attribute : uint8_t { AsyncUnlock, LowLatency };
// Drain: the encoder hands over every picture it still holds, then takes input again.
enum class Message : uint8_t {
  Flush,
  Drain,
  BeginStreaming,
  StartOfStream,
  EndOfStream,
  EndStreaming,
};

// Settings of the codec interface; the GUID each stands for is in `property_guid`.
enum class Property : uint8_t {
  LowLatency,
  RateControlMode,
  MeanBitRate,
  MaxBitRate,
  BufferSize,
  GopSize,
  BPictureCount,
  QualityVsSpeed,
  LtrBufferControl,
  ForceKeyFrame,
  UseLtrFrame,
  MarkLtrFrame,
};
// 8-4-4-4-12 upper-case hexadecimal, as log lines show a setting.
const char* property_guid(Property property);

enum class Subtype : uint8_t { Hevc, Nv12 };

struct MediaType {
  Subtype subtype = Subtype::Nv12;
  uint32_t width = 0, height = 0;
  uint32_t fps_num = 0, fps_den = 1;
  uint32_t pixel_aspect_num = 1, pixel_aspect_den = 1;
  uint32_t interlace_mode = 2;                         // progressive
  uint32_t yuv_matrix = 2;                             // BT.601
  uint32_t nominal_range = 2;                          // 16 to 235
  uint32_t primaries = 2;                              // BT.709
  uint32_t transfer = 7;                               // sRGB
  uint32_t avg_bitrate = 0;                            // output only
  uint32_t profile = 0;                                // output only; 1 is Main 4:2:0 8-bit
  std::optional<std::vector<uint8_t>> sequence_header; // output only
};

struct Event {
  uint32_t type = 0;
  Hr status = OK;
};

// An NV12 texture with its time and duration in units of 100 ns.
struct Sample {
  gpu::TextureRef texture;
  int64_t time = 0;
  int64_t duration = 0;
};

struct OutputSample {
  std::vector<uint8_t> bytes;
  std::optional<uint32_t> clean_point; // none: the attribute can't be read
};

class Transform {
public:
  virtual ~Transform() = default;
  virtual Hr set_attribute(Attribute attribute, uint32_t value) = 0;
  virtual Hr set_device_manager(const gpu::DeviceRef& device) = 0;
  virtual Hr set_value(Property property, uint32_t value) = 0;
  virtual Hr set_output_type(const MediaType& type) = 0;
  virtual Hr set_input_type(const MediaType& type) = 0;
  virtual Hr process_message(Message message) = 0;
  // The next event without waiting; NO_EVENTS_AVAILABLE when there is none yet.
  virtual Hr next_event(Event& out) = 0;
  virtual Hr process_input(const Sample& sample) = 0;
  // One output; `out` empty with OK means the encoder gave no sample.
  virtual Hr process_output(std::optional<OutputSample>& out) = 0;
  virtual Hr output_available_type(MediaType& out) = 0;
  virtual Hr output_current_type(MediaType& out) = 0;
  virtual Hr shutdown() = 0;
};

// One listed encoder: its friendly name (none when unreadable) and its activation.
struct Activation {
  std::optional<std::string> name;
  std::function<Hr(std::unique_ptr<Transform>&)> activate;
};

// The hardware HEVC encoders of the adapter that made `device`, best first.
Hr enumerate_hevc_encoders(const gpu::DeviceRef& device, std::vector<Activation>& out);

// The video processor's step before the encoder: a BGRA texture into an NV12 texture of the
// same size, BT.601 limited range, on the context that holds them. False when the formats or
// sizes don't fit.
bool convert_to_nv12(gpu::Context& context, const gpu::Texture& bgra, gpu::Texture& nv12);

} // namespace tarvi::encoder::mf
