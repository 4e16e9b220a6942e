// The NVIDIA-shaped encoder session on libx265. x265 codes a picture whole before it gives
// anything back and takes no new size or reference invalidation, so the session says so in
// its capabilities. Each picture comes back from the call that hands it in, with its own
// timestamp.
#include "platform/src/encoder/hevc_coder.h"
#include "platform/src/encoder/nvenc_interface.h"

#include <optional>

namespace tarvi::encoder::nvenc {
namespace {

constexpr uint32_t LARGEST_SIDE = 8192;
constexpr uint32_t API_VERSION = (12u << 4) | 1u;

// The flags and pointers below enforce the order of calls: initialise, create the bitstream,
// register, map, encode, lock, unlock. A step taken too early gets a status and leaves a text for
// last_error.
class X265Session final : public Session {
public:
  Status encode_guids(std::vector<Codec>& out) override {
    out = {Codec::Hevc};
    return SUCCESS;
  }

  Status caps(Codec codec, Cap cap, uint32_t& value) override {
    if (codec != Codec::Hevc)
      return fail_with(ERR_INVALID_PARAM, "only HEVC is coded here");
    switch (cap) {
    case Cap::WidthMax:
    case Cap::HeightMax:
      value = LARGEST_SIDE;
      return SUCCESS;
    // A new rate needs a new key picture, a new size a new session, and references can't be
    // chosen: none of these is on the fly.
    case Cap::DynResChange:
    case Cap::DynBitrateChange:
    case Cap::SubframeReadback:
    case Cap::RefPicInvalidation:
      value = 0;
      return SUCCESS;
    }
    // The value is set even on this failing path, so a caller that overlooks the status reads "not
    // supported" and no leftover number.
    value = 0;
    return fail_with(ERR_INVALID_PARAM, "unknown capability");
  }

  Status preset_config(Codec codec, bool, Config& config) override {
    if (codec != Codec::Hevc)
      return fail_with(ERR_INVALID_PARAM, "only HEVC is coded here");
    // These are the plain defaults whatever the tuning. They leave main_profile false, which
    // initialize refuses, so the caller has to set it in between.
    config = Config{};
    return SUCCESS;
  }

  Status initialize(const InitParams& p) override {
    // The checks all come before the coder is opened and stored, so a refused call leaves the
    // session uninitialised and it can be tried again with other parameters.
    if (coder_)
      return fail_with(ERR_INVALID_CALL, "the encoder is initialised already");
    if (p.codec != Codec::Hevc || !p.config.main_profile || p.config.chroma_format_idc != 1 ||
        p.config.frame_interval_p != 1 || p.frame_rate_den == 0)
      return fail_with(ERR_UNSUPPORTED_PARAM, "x265 codes Main 4:2:0 without B pictures here");
    if (p.report_slice_offsets || p.enable_subframe_write)
      return fail_with(ERR_UNSUPPORTED_PARAM, "x265 gives pictures whole");
    HevcSettings s;
    s.width = p.width;
    s.height = p.height;
    // Whole frames a second, rounded down and at least 1: 30000/1001 gives 29, and a numerator of
    // 0 gives 1.
    s.fps = std::max(p.frame_rate_num / p.frame_rate_den, 1u);
    s.bitrate = p.config.average_bitrate;
    // Only mode 3 carries a slice count: mode 3 with 4 gives four slices, mode 3 with 0 gives one,
    // and any other mode gives one whatever its data says.
    s.slices = p.config.slice_mode == 3 ? std::max(p.config.slice_mode_data, 1u) : 1;
    auto coder = HevcCoder::open(s);
    if (!coder)
      return fail_with(ERR_INVALID_PARAM, coder.error().text());
    coder_ = std::move(*coder);
    params_ = p;
    return SUCCESS;
  }

  Status create_bitstream() override {
    if (!coder_)
      return fail_with(ERR_ENCODER_NOT_INITIALIZED, "not initialised");
    // A flag is enough, because the coded bytes live in output_ and no separate buffer is made.
    bitstream_ = true;
    return SUCCESS;
  }
  Status destroy_bitstream() override {
    bitstream_ = false;
    return SUCCESS;
  }

  Status register_resource(const gpu::TextureRef& texture, uint32_t width,
                           uint32_t height) override {
    // The texture may be larger than the given size but not smaller. The size itself isn't kept:
    // encode_picture reads the area of the coder's size from the top left corner.
    if (!texture || texture->format() != gpu::Format::Bgra8 || texture->width() < width ||
        texture->height() < height)
      return fail_with(ERR_INVALID_PARAM, "the input must be a BGRA texture of the size");
    registered_ = texture;
    return SUCCESS;
  }
  Status unregister_resource() override {
    if (!registered_)
      return fail_with(ERR_RESOURCE_NOT_REGISTERED, "nothing is registered");
    // encode_picture checks only mapped_ before it uses registered_, so the texture must not go
    // away while the mapping stands.
    if (mapped_)
      return fail_with(ERR_INVALID_CALL, "the input is still mapped");
    registered_.reset();
    return SUCCESS;
  }
  Status map_input() override {
    if (!registered_)
      return fail_with(ERR_RESOURCE_NOT_REGISTERED, "nothing is registered");
    if (mapped_)
      return fail_with(ERR_INVALID_CALL, "the input is mapped already");
    mapped_ = true;
    return SUCCESS;
  }
  Status unmap_input() override {
    if (!mapped_)
      return fail_with(ERR_RESOURCE_NOT_MAPPED, "the input is not mapped");
    mapped_ = false;
    return SUCCESS;
  }

  Status encode_picture(const PicParams& p) override {
    if (!coder_ || !bitstream_)
      return fail_with(ERR_ENCODER_NOT_INITIALIZED, "not initialised");
    if (!mapped_)
      return fail_with(ERR_RESOURCE_NOT_MAPPED, "the input is not mapped");
    // The coder's size was fixed at initialize, and the view below is built from these numbers, so
    // they must agree exactly.
    if (p.input_width != coder_->settings().width || p.input_height != coder_->settings().height)
      return fail_with(ERR_INVALID_PARAM, "the picture is not of the session's size");
    const gpu::ConstPlane plane = std::as_const(*registered_).plane(0);
    BgraView view{plane.data, plane.pitch, p.input_width, p.input_height};
    // A key picture is coded when this call asks for one or when reconfigure left a request
    // behind.
    auto coded =
        coder_->encode(view, static_cast<int64_t>(p.input_timestamp), p.force_idr || key_next_);
    if (!coded)
      return fail_with(ERR_GENERIC, coded.error().text());
    // Cleared only after a success, so a picture that failed to code leaves the request for the
    // next one.
    key_next_ = false;
    output_ = std::move(*coded);
    // The coder took the picture but gave nothing back. This is no failure, so last_error keeps
    // its earlier text.
    if (!output_)
      return ERR_NEED_MORE_INPUT;
    return SUCCESS;
  }

  // The wait flag makes no difference: encode_picture has finished the picture before it returns,
  // so there is either a whole picture here or none.
  Status lock_bitstream(bool, Bitstream& out) override {
    if (!output_)
      return fail_with(ERR_INVALID_CALL, "no picture was coded");
    locked_ = true;
    out.done = true;
    // This borrows the memory of output_ and copies nothing; unlock_bitstream frees it.
    out.bytes = output_->bytes;
    // Adding a half rounds to the nearest whole number: 27.6 becomes 28 and 27.4 becomes 27.
    out.average_qp = static_cast<uint32_t>(output_->average_qp + 0.5);
    out.slices = output_->slices;
    out.type = output_->key ? PictureType::Idr : PictureType::P;
    out.output_timestamp = static_cast<uint64_t>(output_->input);
    return SUCCESS;
  }
  Status unlock_bitstream() override {
    if (!locked_)
      return fail_with(ERR_INVALID_CALL, "the bitstream is not locked");
    locked_ = false;
    // The picture is dropped with the unlock, so a second lock is refused until another picture is
    // coded.
    output_.reset();
    return SUCCESS;
  }

  Status invalidate_ref_frames(uint64_t) override {
    return fail_with(ERR_UNIMPLEMENTED, "x265 can't drop chosen references");
  }

  Status reconfigure(const InitParams& p, bool reset, bool force_idr) override {
    if (!coder_)
      return fail_with(ERR_ENCODER_NOT_INITIALIZED, "not initialised");
    if (p.width != coder_->settings().width || p.height != coder_->settings().height)
      return fail_with(ERR_UNSUPPORTED_PARAM, "x265 can't change the size of a session");
    // Of the new parameters, the bit rate is the one handed to the coder.
    coder_->set_bitrate(p.config.average_bitrate);
    // A reset and a forced key picture come to the same thing here: the next picture is coded as a
    // key picture.
    if (reset || force_idr)
      key_next_ = true;
    params_ = p;
    return SUCCESS;
  }

  std::string last_error() const override { return last_error_; }

private:
  // Sets the text and hands the status back, so a failing path is one return. Successful calls
  // don't clear the text, so it tells something only right after a failure.
  Status fail_with(Status status, std::string text) {
    last_error_ = std::move(text);
    return status;
  }

  std::unique_ptr<HevcCoder> coder_;
  InitParams params_;
  gpu::TextureRef registered_;
  bool mapped_ = false;
  bool bitstream_ = false;
  bool locked_ = false;
  bool key_next_ = false;
  // Filled by encode_picture and emptied by the unlock; lock_bitstream refuses while it is empty.
  std::optional<CodedPicture> output_;
  std::string last_error_;
};

class X265Api final : public Api {
public:
  Status max_supported_version(uint32_t& version) override {
    version = API_VERSION;
    return SUCCESS;
  }
  Status open_session(const gpu::DeviceRef& device, std::unique_ptr<Session>& out) override {
    // There is no session yet to keep an error text, so the status stands alone. The device is
    // only checked for being there and isn't passed to the session.
    if (!device)
      return ERR_INVALID_DEVICE;
    out = std::make_unique<X265Session>();
    return SUCCESS;
  }
};

} // namespace

std::shared_ptr<Api> system_api() {
  // Made on the first call and shared by all callers; the language makes this first call sound
  // across threads.
  static const std::shared_ptr<Api> api = std::make_shared<X265Api>();
  return api;
}

} // namespace tarvi::encoder::nvenc
