#pragma once
// A hardware encoder session in the way NVIDIA's encoder interface drives one: open a session
// on a device, ask its capabilities and preset, initialise it, register and map the input
// texture, code a picture, lock the bitstream (without waiting, to read a picture slice by
// slice while it is coded), invalidate references and reconfigure. Calls answer with a status
// numbered as that interface numbers its statuses. The backend here codes with libx265.
#include "platform/src/gpu/device.h"
#include "platform/src/gpu/texture.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tarvi::encoder::nvenc {

enum Status : uint32_t {
  SUCCESS = 0,
  ERR_NO_ENCODE_DEVICE = 1,
  ERR_UNSUPPORTED_DEVICE = 2,
  ERR_INVALID_DEVICE = 4,
  ERR_INVALID_PARAM = 8,
  ERR_INVALID_CALL = 9,
  ERR_OUT_OF_MEMORY = 10,
  ERR_ENCODER_NOT_INITIALIZED = 11,
  ERR_UNSUPPORTED_PARAM = 12,
  ERR_LOCK_BUSY = 13,
  ERR_NEED_MORE_INPUT = 17,
  ERR_GENERIC = 20,
  ERR_UNIMPLEMENTED = 22,
  ERR_RESOURCE_NOT_REGISTERED = 24,
  ERR_RESOURCE_NOT_MAPPED = 25,
};

// Capabilities, numbered as the interface numbers them.
enum class Cap : uint32_t {
  WidthMax = 16,
  HeightMax = 17,
  DynResChange = 19,
  DynBitrateChange = 20,
  SubframeReadback = 23,
  RefPicInvalidation = 28,
};

enum class Codec : uint8_t { H264, Hevc };
enum class RateControl : uint8_t { ConstQp, Vbr, Cbr };
enum class PictureType : uint8_t { P = 0, B = 1, I = 2, Idr = 3 };

struct Vui {
  bool video_signal_type_present = false;
  uint32_t video_format = 5;
  bool full_range = false;
  bool colour_description_present = false;
  uint32_t colour_primaries = 2, transfer_characteristics = 2, colour_matrix = 2;
};

// The parts of the session configuration this program sets.
struct Config {
  bool main_profile = false;
  uint32_t gop_length = 30;
  uint32_t frame_interval_p = 1; // 1: no B pictures
  RateControl rate_control = RateControl::Vbr;
  uint32_t average_bitrate = 0, max_bitrate = 0;
  uint32_t vbv_buffer_size = 0, vbv_initial_delay = 0;
  bool multi_pass = false;
  bool lookahead = false;
  bool zero_reorder_delay = false;
  uint32_t idr_period = 30;
  uint32_t chroma_format_idc = 1;
  bool repeat_sps_pps = false;
  uint32_t slice_mode = 0, slice_mode_data = 0; // mode 3: slice_mode_data slices a picture
  uint32_t max_num_ref_frames = 0;              // 0: the preset's own
  Vui vui;
};

struct InitParams {
  Codec codec = Codec::Hevc;
  uint32_t width = 0, height = 0;
  uint32_t max_width = 0, max_height = 0;
  uint32_t frame_rate_num = 0, frame_rate_den = 1;
  bool report_slice_offsets = false;
  bool enable_subframe_write = false;
  bool ultra_low_latency = false;
  Config config;
};

struct PicParams {
  uint32_t input_width = 0, input_height = 0;
  bool force_idr = false;
  bool output_spspps = false;
  uint32_t frame_idx = 0;
  uint64_t input_timestamp = 0;
};

// What a lock of the bitstream shows.
struct Bitstream {
  bool done = false;              // the picture is coded whole
  std::span<const uint8_t> bytes; // coded so far; valid until the unlock
  uint32_t average_qp = 51;
  uint32_t slices = 0; // slices done; 0 when not told
  PictureType type = PictureType::P;
  uint64_t output_timestamp = 0;
};

class Session {
public:
  virtual ~Session() = default; // destroys the encoder
  virtual Status encode_guids(std::vector<Codec>& out) = 0;
  virtual Status caps(Codec codec, Cap cap, uint32_t& value) = 0;
  // The preset P1 for the tuning; `config` is filled with its values.
  virtual Status preset_config(Codec codec, bool ultra_low_latency, Config& config) = 0;
  virtual Status initialize(const InitParams& params) = 0;
  virtual Status create_bitstream() = 0;
  virtual Status destroy_bitstream() = 0;
  virtual Status register_resource(const gpu::TextureRef& texture, uint32_t width,
                                   uint32_t height) = 0;
  virtual Status unregister_resource() = 0;
  virtual Status map_input() = 0;
  virtual Status unmap_input() = 0;
  virtual Status encode_picture(const PicParams& params) = 0;
  virtual Status lock_bitstream(bool do_not_wait, Bitstream& out) = 0;
  virtual Status unlock_bitstream() = 0;
  virtual Status invalidate_ref_frames(uint64_t timestamp) = 0;
  virtual Status reconfigure(const InitParams& params, bool reset, bool force_idr) = 0;
  // The driver's last error text; empty when it has none.
  virtual std::string last_error() const = 0;
};

class Api {
public:
  virtual ~Api() = default;
  // Major version in the upper bits, minor in the low four (12.1 is 193).
  virtual Status max_supported_version(uint32_t& version) = 0;
  virtual Status open_session(const gpu::DeviceRef& device, std::unique_ptr<Session>& out) = 0;
};

// The interface as the system offers it: libx265 behind it. Never fails to load here.
std::shared_ptr<Api> system_api();

} // namespace tarvi::encoder::nvenc
