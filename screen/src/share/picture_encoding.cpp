/*
 * Carries one picture from the viewers' loss reports through the encoder and the packetizer to the
 * counters that steer pacing and size control. encode_picture settles rate and repairs first,
 * because they must reach the encoder before it codes, then sends what came out and updates the
 * pacing fields. send_held_picture is the shorter path for a picture the encoder kept back: it
 * sends and counts the bits, but leaves the pacing alone. Both go through send_coded and end by
 * asking the size control. Viewer records are shared with other users of the audience, so they are
 * touched only under its mutex.
 */
#include "screen/src/share/picture_encoding.h"

#include "common/src/video/picture_probe.h"
#include "common/src/video/recovery_plan.h"
#include "common/src/video/shard_layout.h"
#include "screen/src/share/renditions/rendition_picture.h"

namespace tarvi_screen::share {
namespace {

using encoder::RangeAnswer;

// Wrapping order of picture numbers: a is later than b.
bool later(uint32_t a, uint32_t b) {
  // The unsigned difference wraps, so 1 is later than 4294967295 (difference 2). This holds while
  // the two numbers are less than 2^31 apart.
  return static_cast<int32_t>(a - b) > 0;
}

// Cuts a coded picture into shards for the rendition's viewers and counts what went out; the
// bytes sent, 0 when the packetizer abandoned the picture.
tarvi::Result<uint64_t> send_coded(Rendition& r, uint32_t number, uint8_t distance,
                                   const std::vector<uint8_t>& bytes,
                                   std::optional<Clock::time_point> captured_at) {
  auto finished = r.packetizer.finish_picture(bytes, distance);
  if (!finished) {
    if (r.packetizer.forget_picture())
      r.packetizer.key_pending = true;
    return tarvi::fail(finished.error().text());
  }
  if (r.packetizer.picture_abandoned()) {
    // An abandoned picture leaves all counters untouched and is made up for by a key picture.
    r.packetizer.key_pending = true;
    return 0;
  }
  const auto send_start = r.packetizer.began();
  // Rounded down plus one, so even the shortest picture counts as one original when recovery is
  // planned.
  const uint32_t originals =
      static_cast<uint32_t>(bytes.size() / tarvi_common::video::SHARD_BYTES + 1);
  uint32_t worst = 0;
  {
    std::lock_guard lock(r.audience->mutex);
    for (ViewerSendState& s : r.viewers) {
      const tarvi_common::video::Viewer* v = r.audience->find(s.peer);
      if (!v)
        continue;
      const uint32_t mine =
          tarvi_common::video::plan_recovery_shards(v->clean_shards, v->loss, originals);
      worst = std::max(worst, mine);
      // Each viewer is charged with its own recovery shards, the rendition with the largest
      // number: viewers needing 2 and 5 are charged 2 and 5, the rendition 5. take_delay later
      // turns the viewer's two sums into rates and zeroes them.
      s.sent_bytes += bytes.size();
      s.sent_bytes_with_recovery +=
          bytes.size() + uint64_t{tarvi_common::video::SHARD_DATAGRAM_BYTES} * mine;
    }
  }
  r.pictures_sent += 1;
  r.bytes_sent += bytes.size() + uint64_t{tarvi_common::video::SHARD_DATAGRAM_BYTES} * worst;
  if (captured_at) {
    r.delay_total += send_start > *captured_at ? send_start - *captured_at : Clock::duration{};
    r.delay_count += 1;
  }
  tarvi_common::video::note_picture_step(tarvi_common::video::PictureStep::Sent, number,
                                         Clock::now());
  return bytes.size();
}

// The fallback of 1 keeps the bits per pixel finite when there is neither a scaled size nor a
// texture.
double pixels_of(const Rendition& r, const picture::SharePicture& picture) {
  if (r.scale_targets)
    return double(r.scaled_width) * r.scaled_height;
  if (picture.texture)
    return double(picture.width) * picture.height;
  return 1;
}

} // namespace

LossAction take_loss_reports(Rendition& r) {
  LossAction merged;
  {
    std::lock_guard lock(r.audience->mutex);
    for (const ViewerSendState& s : r.viewers) {
      tarvi_common::video::Viewer* v = r.audience->find(s.peer);
      if (!v)
        continue;
      LossAction answer;
      if (v->wants_key)
        answer.kind = LossAction::Kind::KeyPicture;
      else if (v->undecodable)
        answer = {LossAction::Kind::Range, v->undecodable->first, v->undecodable->second};
      // Marks everything numbered so far as dealt with for this viewer, also when its key wish
      // outranks the range.
      if (v->undecodable)
        v->handled_through = r.packetizer.next_number() - 1;
      v->wants_key = false;
      v->undecodable.reset();
      // A key picture outranks every range, so once one is wanted the loop only goes on to clear
      // the remaining viewers' reports.
      if (merged.kind == LossAction::Kind::KeyPicture || answer.kind == LossAction::Kind::None)
        continue;
      if (answer.kind == LossAction::Kind::KeyPicture || merged.kind == LossAction::Kind::None) {
        merged = answer;
        continue;
      }
      // Ranges merge into one that spans them all, gaps included: 10 to 12 and 3 to 4 become 3 to
      // 12.
      if (later(merged.first, answer.first))
        merged.first = answer.first;
      if (later(answer.last, merged.last))
        merged.last = answer.last;
    }
  }
  if (r.packetizer.key_pending || merged.kind == LossAction::Kind::KeyPicture) {
    const auto first_read = Clock::now();
    const auto t = r.packetizer.key_sent_at ? *r.packetizer.key_sent_at + KEY_SPACING : first_read;
    const bool deferred = Clock::now() < std::max(first_read, t);
    // The viewers' wishes are already cleared, so a deferred key lives on only in this flag. A key
    // sent 60 ms ago defers for another 40 ms, and a merged range is dropped meanwhile, as the key
    // will replace it.
    r.packetizer.key_pending = deferred;
    return deferred ? LossAction{} : LossAction{LossAction::Kind::KeyPicture};
  }
  return merged;
}

// From 1,000,000 a target of 1,019,999 is ignored and 1,020,000 taken, if both lie below the cap.
// Cuts and a raise that reaches the cap pass whatever their size.
std::optional<uint32_t> bitrate_change(uint32_t current, uint32_t target, uint32_t cap) {
  if (target > current && target < cap)
    return target - current >= current / 50 ? std::optional(target) : std::nullopt;
  return target != current ? std::optional(target) : std::nullopt;
}

tarvi::Result<bool> encode_picture(Rendition& r, picture::SharePicture& picture,
                                   const SizeControl& size_control) {
  if (!r.encoder)
    return false;
  encoder::Encoder& e = *r.encoder;
  std::vector<uint8_t> bytes;
  const auto now = Clock::now();
  if (r.scale_targets && r.fresh)
    TRY_VOID(prepare_rendition_picture(picture, *r.scale_targets));

  if (auto change = bitrate_change(e.bitrate(), r.target_rate(), r.bitrate))
    e.set_bitrate(*change);

  bool recovery = false;
  // Going through take_loss_reports again keeps the key spacing: either the key is requested now
  // or it stays pending. With key_pending set, the call cannot return a range.
  auto ask_for_key = [&] {
    r.packetizer.key_pending = true;
    if (take_loss_reports(r).kind == LossAction::Kind::KeyPicture) {
      e.request_key();
      recovery = true;
    }
  };
  const LossAction action = take_loss_reports(r);
  if (action.kind == LossAction::Kind::KeyPicture) {
    e.request_key();
    recovery = true;
  } else if (action.kind == LossAction::Kind::Range) {
    // The encoder may be unable to recover from the lost range; then only a key picture helps.
    TRY(answer, e.answer_lost_range(action.first, action.last));
    if (answer == RangeAnswer::Recovered)
      recovery = true;
    else
      ask_for_key();
  }

  // Coding: complete originals go out while the encoder is still at it.
  const uint32_t number = r.packetizer.next_number();
  auto partial = [&](uint8_t distance, std::span<const uint8_t> so_far) {
    r.packetizer.shards_from_picture(distance, so_far);
  };
  // Must be read before encode, which can both release the held picture and hold the new one.
  const bool held_before = e.held_until().has_value();
  auto coded = e.encode(number, bytes, partial);
  if (coded && *coded)
    tarvi_common::video::note_picture_step(tarvi_common::video::PictureStep::Coded, number,
                                           Clock::now());
  // partial may already have handed shards of this number to the packetizer, so a coding without a
  // picture has to take the begun one back.
  auto forget_begun = [&] {
    if (r.packetizer.forget_picture())
      r.packetizer.key_pending = true;
  };
  // Returning here leaves fresh and captured_at as they were, so the picture still counts as fresh
  // at the next try.
  if (!coded) {
    forget_begun();
    return std::unexpected(coded.error());
  }

  uint64_t sent_bytes = 0;
  const std::optional<Clock::time_point> current =
      r.fresh ? std::exchange(r.captured_at, std::nullopt) : std::nullopt;
  // What comes out after a held picture is that one, captured when it was handed in; what
  // stays held now goes out later with its own capture time.
  const std::optional<Clock::time_point> captured_at =
      held_before ? std::exchange(r.held_captured_at, std::nullopt) : current;
  if (e.held_until())
    r.held_captured_at = current;
  if (!*coded) {
    forget_begun();
  } else {
    TRY(sent, send_coded(r, number, (*coded)->distance, bytes, captured_at));
    sent_bytes = sent;
  }
  TRY_VOID(e.finish_picture());

  // Bookkeeping for the pacing and the size control.
  const bool was_fresh = std::exchange(r.fresh, false);
  const double pixels = pixels_of(r, picture);
  double bpp = double(sent_bytes) * 8 / std::max(pixels, 1.0);
  // A refinement adds to the bits already spent on the same picture; a fresh or recovery picture
  // starts over. At 1920 × 1080, 259,200 bytes give 1.0, and a refinement of 129,600 bytes makes
  // it 1.5.
  if (!was_fresh && !recovery)
    bpp += r.bits_per_pixel;
  r.bits_per_pixel = bpp;
  if (was_fresh) {
    // Counting from the later of now and next_due lets early pictures push the due time ahead,
    // which fresh_time weighs against its credit. A 20 ms interval advances it by about 19.7 ms,
    // so pictures coming exactly at the interval build up no lead.
    const auto from = r.next_due ? std::max(now, *r.next_due) : now;
    r.next_due = from + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(r.interval) / 1.015);
    r.refreshed_at = now;
    r.refinements = 0;
  } else if (recovery) {
    r.refreshed_at = now;
    // Starting at 1 skips the short first refinement delay in next_picture_time; the next picture
    // follows at the normal pace.
    r.refinements = 1;
  } else {
    r.refinements += 1;
  }
  r.coded_at = now;
  r.good_enough = e.good_enough(bpp);
  const encoder::PictureSize size = picture.texture
                                        ? encoder::PictureSize{picture.width, picture.height}
                                        : encoder::PictureSize{};
  return size_control ? size_control(r, size, sent_bytes, now) : false;
}

tarvi::Result<bool> send_held_picture(Rendition& r, picture::SharePicture& picture,
                                      const SizeControl& size_control) {
  if (!r.encoder || !r.encoder->held_until())
    return false;
  encoder::Encoder& e = *r.encoder;
  std::vector<uint8_t> bytes;
  const uint32_t number = r.packetizer.next_number();
  TRY(coded, e.take_held(number, bytes));
  const auto now = Clock::now();
  // Taken out even when no picture comes, so that the time can't be credited to a later one.
  const auto captured_at = std::exchange(r.held_captured_at, std::nullopt);
  uint64_t sent_bytes = 0;
  if (coded) {
    tarvi_common::video::note_picture_step(tarvi_common::video::PictureStep::Coded, number, now);
    TRY(sent, send_coded(r, number, coded->distance, bytes, captured_at));
    sent_bytes = sent;
  }
  TRY_VOID(e.finish_picture());
  // The bits count for the picture already refined or refreshed by the call that held it.
  r.bits_per_pixel += double(sent_bytes) * 8 / std::max(pixels_of(r, picture), 1.0);
  r.good_enough = e.good_enough(r.bits_per_pixel);
  const encoder::PictureSize size = picture.texture
                                        ? encoder::PictureSize{picture.width, picture.height}
                                        : encoder::PictureSize{};
  return size_control ? size_control(r, size, sent_bytes, now) : false;
}

} // namespace tarvi_screen::share
