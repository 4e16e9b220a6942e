/*
 * Connects the watch's device interfaces to the real decoder and GL presenter. The candidates step
 * wraps each graphics card in a DeviceChoice, and open_decoder takes the card out again to open
 * the decoder on it. The decoded frames then describe the decoder's output in memory by pointers
 * and strides.
 */
#include "screen/src/watch/devices/program_devices.h"

#include "screen/src/decoder/hevc_decoder.h"
#include "screen/src/gpu/gpu.h"
#include "screen/src/watch/present/gl_presenter.h"

namespace tarvi_screen::watch {

namespace {

// The HEVC decoder on a picture device; its output texture holds NV12 in memory.
class HevcPictureDecoder : public PictureDecoder {
public:
  explicit HevcPictureDecoder(decoder::HevcDecoder d) : decoder_(std::move(d)) {}

  tarvi::Result<DecodedFrame> decode(std::span<const uint8_t> picture) override {
    TRY(decoded, decoder::decode_hevc(decoder_, picture));
    const tarvi::gpu::Texture& t = *decoded.texture;
    const auto luma = t.plane(decoded.slice, 0);
    const auto chroma = t.plane(decoded.slice, 1);
    // The frame borrows the texture and points into its planes; no pixels are copied here.
    DecodedFrame f;
    f.texture = &t;
    f.width = decoded.width;
    f.height = decoded.height;
    // The texture's full size, kept apart from the picture's own width and height.
    f.room_width = t.width();
    f.room_height = t.height();
    f.luma = luma.data;
    f.luma_stride = luma.pitch;
    f.chroma = chroma.data;
    f.chroma_stride = chroma.pitch;
    f.full_range = decoded.full_range;
    f.bt709 = decoded.bt709;
    return f;
  }

private:
  decoder::HevcDecoder decoder_;
};

class ProgramDevices : public WatchDevices {
public:
  tarvi::Result<std::vector<DeviceChoice>> candidates(uint64_t) override {
    // The window's monitor is the whole X screen here: its card comes first, then every
    // further hardware card.
    TRY(first, gpu::open_gpu_for_monitor(0));
    TRY(list, gpu::list_adapters());
    std::vector<DeviceChoice> out;
    // The first card leads the list. A failure to open it or to list the adapters fails the whole
    // call, while the loop simply ends when no further card comes.
    out.push_back({first.name, std::make_shared<gpu::Gpu>(first)});
    while (auto more = gpu::next_hardware_gpu(list))
      out.push_back({more->name, std::make_shared<gpu::Gpu>(*more)});
    return out;
  }

  tarvi::Result<std::unique_ptr<PictureDecoder>> open_decoder(const DeviceChoice& c) override {
    // The cast isn't checked, so the choice must hold a gpu::Gpu, as those from candidates do. The
    // choice's own pointer keeps the card alive during the call.
    const auto& card = *std::static_pointer_cast<gpu::Gpu>(c.device);
    TRY(opened, decoder::HevcDecoder::open(card));
    return std::unique_ptr<PictureDecoder>(new HevcPictureDecoder(std::move(opened)));
  }

  tarvi::Result<std::unique_ptr<PicturePresenter>>
  open_presenter(const DeviceChoice&, uint64_t window, StageSharedHandle stage) override {
    // The presenter is opened from the window and the stage handle alone; the chosen card plays no
    // part.
    TRY(opened, present::GlPresenter::open(window, std::move(stage)));
    return std::unique_ptr<PicturePresenter>(std::move(opened));
  }
};

} // namespace

std::shared_ptr<WatchDevices> program_watch_devices() {
  return std::make_shared<ProgramDevices>();
}

} // namespace tarvi_screen::watch
