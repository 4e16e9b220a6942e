// Taking the answers of the thread "encoders".
#include "platform/src/log.h"
#include "screen/src/share/sharing_pass.h"

namespace tarvi_screen::share {
namespace {

using namespace std::chrono_literals;

auto logger() {
  return tarvi::log::target("tarvi_screen::share::renditions");
}

std::optional<size_t> waiting_for(const Renditions& rs, uint64_t ticket) {
  for (size_t i = 0; i < rs.renditions.size(); ++i)
    if (rs.renditions[i]->waiting == ticket)
      return i;
  return std::nullopt;
}

std::optional<PendingRequest> take_pending(SharingPass& pass, uint64_t ticket) {
  auto& pending = pass.renditions.pending;
  for (auto it = pending.begin(); it != pending.end(); ++it)
    if (it->request.ticket == ticket) {
      PendingRequest taken = std::move(*it);
      pending.erase(it);
      pass.asked_at.erase(ticket);
      return taken;
    }
  return std::nullopt;
}

// An error for the rendition waiting on `ticket`: retried once without spares, then refused.
tarvi::Result<> failed(SharingPass& pass, PendingRequest request, size_t index,
                       const tarvi::Error& error) {
  Renditions& rs = pass.renditions;
  if (!request.retried && !rs.spares.empty()) {
    logger()->info("{}; trying again without spare encoders", error.text());
    drop_spares(rs);
    request.retried = true;
    pass.asked_at[request.request.ticket] = Clock::now();
    request_encoder(rs, index, std::move(request));
    return {};
  }
  return refuse_quality(rs, index, error, pass.size(), Clock::now());
}

tarvi::Result<> take_answer(SharingPass& pass, encoder::EncoderReply reply) {
  auto request = take_pending(pass, reply.ticket);
  if (!request)
    return {}; // nobody asked: an encoder in it closes here
  Renditions& rs = pass.renditions;
  const auto index = waiting_for(rs, reply.ticket);
  for (auto& r : rs.renditions)
    if (r->waiting == reply.ticket)
      r->waiting.reset();
  if (reply.result) {
    if (index) {
      Rendition& r = *rs.renditions[*index];
      r.encoder = std::move(*reply.result);
      r.scale_targets = request->scale_targets;
      if (r.scale_targets) {
        r.scaled_width = r.scale_targets->width;
        r.scaled_height = r.scale_targets->height;
      }
      r.fresh = true;
    } else {
      keep_spare(rs, std::move(*reply.result));
    }
    return {};
  }
  if (!index)
    return {};
  return failed(pass, std::move(*request), *index, reply.result.error());
}

// Requests left unanswered too long fail as an opening that failed: a hung opening must not
// keep a rendition waiting for good.
tarvi::Result<> expire(SharingPass& pass, Clock::time_point now) {
  for (;;) {
    std::optional<uint64_t> late;
    for (const auto& [ticket, at] : pass.asked_at)
      if (now - at >= ENCODER_ANSWER_LIMIT) {
        late = ticket;
        break;
      }
    if (!late)
      return {};
    auto request = take_pending(pass, *late);
    pass.asked_at.erase(*late);
    const auto index = waiting_for(pass.renditions, *late);
    if (!request || !index)
      continue;
    pass.renditions.renditions[*index]->waiting.reset();
    TRY_VOID(refuse_quality(pass.renditions, *index,
                            tarvi::Error("the encoder didn't open in time"), pass.size(), now));
  }
}

} // namespace

tarvi::Result<> collect_answers(SharingPass& pass) {
  auto& opener = pass.renditions.opener;
  if (!opener)
    return {};
  while (auto reply = opener->try_receive())
    TRY_VOID(take_answer(pass, std::move(*reply)));
  return expire(pass, Clock::now());
}

tarvi::Result<bool> settle_requests(SharingPass& pass) {
  Renditions& rs = pass.renditions;
  const auto deadline = Clock::now() + ENCODER_ANSWER_LIMIT;
  while (!rs.pending.empty() && rs.opener && !rs.opener->closed()) {
    if (pass.stopped())
      return false;
    auto reply = rs.opener->try_receive();
    if (!reply) {
      const auto now = Clock::now();
      if (now >= deadline)
        break; // a hung opening must not hold the share: give up after the limit
      rs.audience->wake->wait_for(std::min(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + 1ms, 100ms));
      continue;
    }
    auto request = take_pending(pass, reply->ticket);
    if (!request)
      continue;
    for (auto& r : rs.renditions)
      if (r->waiting == reply->ticket)
        r->waiting.reset();
    if (reply->result)
      keep_spare(rs, std::move(*reply->result));
  }
  // What is left is dropped; renditions that waited for it ask again at the new size.
  for (auto& r : rs.renditions)
    r->waiting.reset();
  rs.pending.clear();
  pass.asked_at.clear();
  return true;
}

} // namespace tarvi_screen::share
