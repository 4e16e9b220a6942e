/*
 * Decodes HEVC pictures one by one on a device decoder whose picture buffer is managed here.
 * decode() parses the bytes, works out the order count, reopens the decoder when size or depth no
 * longer fits, frees the slots that the slice doesn't refer to, picks a free one and submits the
 * picture into it. Submitting fills three device buffers between begin_frame and end_frame. The
 * parameter tables, the slots, the previous count and the picture counter carry over from call to
 * call, so a picture depends on the calls before it.
 */
#include "screen/src/decoder/hevc_decoder.h"

#include "screen/src/decoder/fill_parameters.h"
#include "screen/src/decoder/picture_memory.h"
#include "screen/src/decoder/picture_order.h"
#include "screen/src/decoder/reference_marking.h"

#include <chrono>
#include <fmt/format.h>
#include <thread>

namespace tarvi_screen::decoder {

namespace {

using tarvi::decoder::BufferType;
using tarvi::decoder::Profile;

// Waits of 1 ms each, so a busy decoder gets at least 200 ms before submit() gives up.
constexpr int PENDING_RETRIES = 200;
constexpr uint32_t TEXTURE_ALIGNMENT = 128;

// Takes any nonzero `to`: 1080 to 128 gives 1207 / 128 * 128 = 1152, while 1920 stays as it is.
uint32_t round_up(uint32_t v, uint32_t to) {
  return (v + to - 1) / to * to;
}

std::unexpected<tarvi::Error> with_context(tarvi::Error cause, const char* what) {
  return std::unexpected(std::move(cause).context(what));
}

// Copies `bytes` into the buffer of `type` and releases it; the release runs whatever the copy
// gave, and its own failure is the answer.
tarvi::Result<void> write_buffer(tarvi::decoder::VideoContext& context,
                                 tarvi::decoder::VideoDecoder& decoder, BufferType type,
                                 auto&& write) {
  auto buffer = context.get_buffer(decoder, type);
  if (!buffer)
    return with_context(std::move(buffer).error(), "the decoder takes nothing");
  tarvi::Result<void> written = write(*buffer);
  TRY_VOID(context.release_buffer(decoder, type));
  return written;
}

} // namespace

tarvi::Result<HevcDecoder> HevcDecoder::open(gpu::Gpu gpu, tarvi::decoder::VideoSystem& video) {
  auto device = video.video_device(gpu.device);
  if (!device)
    return with_context(std::move(device).error(), "the GPU can't do video");
  auto supported = (*device)->check_format(Profile::HevcMain, tarvi::gpu::Format::Nv12);
  if (!supported || !*supported)
    return tarvi::fail("the GPU can't decode HEVC");
  TRY(context, video.video_context(gpu.context));
  // No decoder is opened yet: the size and depth come with the first picture's parameter sets, so
  // decode() does it.
  HevcDecoder d;
  d.gpu_ = std::move(gpu);
  d.video_device_ = std::move(*device);
  d.video_context_ = std::move(context);
  return d;
}

tarvi::Result<void> HevcDecoder::open_decoder(const hevc::SequenceParameters& sps) {
  uint32_t w = sps.width, h = sps.height;
  // One slot more than the stream's own buffer depth, so that a place remains for the current
  // picture while every reference is held: a minus1 of 4 gives 6 slots. decode() checks the depth
  // with the same sum.
  const uint32_t slots = sps.max_dec_pic_buffering_minus1 + 2u;
  // Checked before anything is allocated, as the stream chooses these numbers. 1920 × 1080 with 6
  // slots comes to 33592320 bytes, about 32 MB.
  if (const uint64_t bytes = decoder_memory_bytes(w, h, slots, TEXTURE_ALIGNMENT);
      bytes > MOST_DECODER_BYTES)
    return tarvi::fail(fmt::format("the shared screen's pictures ({} × {}, {} of them at once) "
                                   "would take {} MB, more than the {} MB a watch may use",
                                   w, h, slots, bytes >> 20, MOST_DECODER_BYTES >> 20));
  tarvi::decoder::DecoderDesc desc{Profile::HevcMain, w, h, tarvi::gpu::Format::Nv12};
  TRY(count, video_device_->config_count(desc));
  std::optional<tarvi::decoder::DecoderConfig> chosen;
  // The first configuration with bitstream_raw 1 wins. The others are still read, and a failure to
  // read one fails the opening.
  for (uint32_t i = 0; i < count; ++i) {
    TRY(config, video_device_->config(desc, i));
    if (!chosen && config.bitstream_raw == 1)
      chosen = config;
  }
  if (!chosen)
    return tarvi::fail("the GPU can't decode such pictures");
  auto made = video_device_->create_decoder(desc, *chosen);
  if (!made)
    return with_context(std::move(made).error(), "opening the decoder");

  // Built aside and moved into opened_ at the end, so a failure half way leaves no half-filled
  // decoder there.
  OpenedDecoder opened;
  opened.decoder = std::move(*made);
  opened.width = w;
  opened.height = h;
  tarvi::gpu::TextureDesc texture{.width = round_up(w, TEXTURE_ALIGNMENT),
                                  .height = round_up(h, TEXTURE_ALIGNMENT),
                                  .array_size = slots,
                                  .format = tarvi::gpu::Format::Nv12,
                                  .bind_flags = tarvi::gpu::BIND_DECODER};
  TRY(array, gpu::make_texture(gpu_.device, texture));
  // Each slot views its own array slice, so an index into `slots` is also the slice index that
  // decode() hands out. State 0 means free.
  for (uint32_t i = 0; i < texture.array_size; ++i) {
    TRY(view, video_device_->create_output_view(array, Profile::HevcMain, i));
    if (!view)
      return tarvi::fail("the decoder has no output");
    opened.slots.push_back({0, 0, 0, array, std::move(view)});
  }
  opened_ = std::move(opened);
  return {};
}

// The spans point into raw_, so they are good only until the next picture is parsed into it.
std::vector<std::span<const uint8_t>>
HevcDecoder::parameter_sets_of(const hevc::SliceHeader& slice) const {
  std::vector<std::span<const uint8_t>> sets;
  // The units keep their two-byte header, so the SPS's own data starts at sps[2]: a byte of 0x21
  // there names video parameter set 2.
  const auto& sps = raw_->sps[slice.pps->sps_id];
  // The video parameter set named by the SPS's first four bits, when one came.
  if (sps.size() > 2 && !raw_->vps[sps[2] >> 4].empty())
    sets.emplace_back(raw_->vps[sps[2] >> 4]);
  sets.emplace_back(sps);
  sets.emplace_back(raw_->pps[slice.pps_id]);
  return sets;
}

// The slice entries come out of writing the bitstream, so that buffer is filled before slice
// control. The two sizes passed back count only when the call succeeds.
tarvi::Result<void> HevcDecoder::fill_buffers(const hevc::PictureHeaders& picture,
                                              const PicParamsHevc& parameters,
                                              size_t& bitstream_size, size_t& slices) {
  auto& context = *video_context_;
  auto& decoder = *opened_->decoder;
  TRY_VOID(write_buffer(context, decoder, BufferType::PictureParameters,
                        [&](std::span<uint8_t> buffer) -> tarvi::Result<void> {
                          if (buffer.size() < PICTURE_PARAMETERS_BYTES)
                            return tarvi::fail("there's no room for parameters");
                          std::ranges::copy(parameters.pack(), buffer.begin());
                          return {};
                        }));
  std::vector<SliceEntry> entries;
  TRY_VOID(write_buffer(context, decoder, BufferType::Bitstream,
                        [&](std::span<uint8_t> buffer) -> tarvi::Result<void> {
                          TRY(written, write_bitstream(buffer, picture.units.vcl_units));
                          bitstream_size = written.size;
                          entries = std::move(written.slices);
                          return {};
                        }));
  slices = entries.size();
  return write_buffer(context, decoder, BufferType::SliceControl,
                      [&](std::span<uint8_t> buffer) -> tarvi::Result<void> {
                        if (buffer.size() / SLICE_ENTRY_BYTES < entries.size())
                          return tarvi::fail("there are too many slices");
                        for (size_t i = 0; i < entries.size(); ++i)
                          entries[i].pack(
                              buffer.subspan(i * SLICE_ENTRY_BYTES).first<SLICE_ENTRY_BYTES>());
                        return {};
                      });
}

tarvi::Result<void> HevcDecoder::submit(const hevc::PictureHeaders& picture,
                                        const PicParamsHevc& parameters, const DecoderSlot& slot) {
  auto& context = *video_context_;
  auto& decoder = *opened_->decoder;
  for (int tries = 0;; ++tries) {
    auto answer = context.begin_frame(decoder, *slot.view);
    if (!answer)
      return with_context(std::move(answer).error(), "beginning to decode");
    if (*answer == tarvi::decoder::BeginAnswer::Begun)
      break;
    if (tries == PENDING_RETRIES)
      return with_context(
          tarvi::decoder::call_error(tarvi::decoder::CODE_PENDING, "the decoder stayed busy"),
          "beginning to decode");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  size_t bitstream_size = 0, slices = 0;
  // The frame has begun, so a failure from here on is kept in `result` instead of returned:
  // end_frame must run in any case. If end_frame fails too, its error is the one the caller gets.
  tarvi::Result<void> result = fill_buffers(picture, parameters, bitstream_size, slices);
  if (result) {
    tarvi::decoder::BufferDesc buffers[] = {
        {BufferType::PictureParameters, 0, uint32_t(PICTURE_PARAMETERS_BYTES)},
        {BufferType::Bitstream, 0, uint32_t(bitstream_size)},
        {BufferType::SliceControl, 0, uint32_t(SLICE_ENTRY_BYTES * slices)},
    };
    auto sets = parameter_sets_of(picture.header);
    if (auto submitted = context.submit(decoder, buffers, sets); !submitted)
      result = with_context(std::move(submitted).error(), "decoding");
  }
  if (auto ended = context.end_frame(decoder); !ended)
    return ended;
  return result;
}

tarvi::Result<DecodedPicture> HevcDecoder::decode(std::span<const uint8_t> picture_bytes) {
  TRY(picture,
      hevc::read_picture(picture_bytes, *sequence_parameters_, *picture_parameters_, raw_.get()));
  const hevc::SliceHeader& slice = picture.header;
  const hevc::SequenceParameters& sps = *slice.sps;

  int32_t poc = picture_order_count(slice.irap, slice.poc_lsb, previous_poc_, sps.log2_max_poc_lsb);
  // Stored before the decoder is opened and the references are marked, so a picture refused there
  // still moves the count.
  previous_poc_ = poc;

  bool fits = opened_ && opened_->width == sps.width && opened_->height == sps.height &&
              opened_->slots.size() >= sps.max_dec_pic_buffering_minus1 + 2u;
  if (!fits) {
    if (!slice.irap)
      return tarvi::fail("there's nothing to start from");
    // Dropped before the new one is made, so that two buffers of pictures needn't exist at once.
    opened_.reset();
    TRY_VOID(open_decoder(sps));
  }

  // Wrapping skips 0, the counter of slots never decoded into.
  picture_counter_ = picture_counter_ == UINT32_MAX ? 1 : picture_counter_ + 1;

  auto& slots = opened_->slots;
  // Marking comes before the search for a place, since it is what frees the slots.
  TRY(lists, mark_references(slots, poc, slice));
  if (slots.empty())
    return tarvi::fail("there's no place for the picture");
  // Of the free slots, the one decoded into longest ago (the first of those): a device that
  // keeps references of its own, as libavcodec does, lets the picture just dropped go only
  // while it decodes the next, and it decodes in place only into a slot it no longer holds.
  auto free = slots.end();
  // The unsigned difference is the slot's age, even after the counter wraps. At counter 10, free
  // slots last used at 3 and 7 have ages 7 and 3, so the one used at 3 is taken; a slot never used
  // has age 10 and would go before both.
  for (auto s = slots.begin(); s != slots.end(); ++s)
    if (s->state == 0 &&
        (free == slots.end() || picture_counter_ - s->counter > picture_counter_ - free->counter))
      free = s;
  if (free == slots.end())
    return tarvi::fail("there's no place for the picture");
  size_t current = size_t(free - slots.begin());

  // The chosen slot is still in state 0 here, so the picture isn't taken for one of its own
  // references.
  PicParamsHevc parameters =
      fill_picture_parameters({&slice, poc, current, picture_counter_}, slots, lists);
  TRY_VOID(submit(picture, parameters, *free));
  // Only a submitted picture becomes a reference for later ones; after a failure the slot stays
  // free.
  free->state = 1;
  free->poc = poc;
  free->counter = picture_counter_;
  return DecodedPicture{free->texture,    uint32_t(current), sps.shown_width,
                        sps.shown_height, sps.full_range,    sps.bt709};
}

} // namespace tarvi_screen::decoder
