/*
 * Runs a watch from opening the devices to its end. Watch::run repeats attempts until the queue
 * closes, a stop is asked for or too many fail in a row; an attempt opens a decoder and presenter
 * and then loops over pass. Each pass collects shards, decodes what it can, shows the newest
 * picture, and then sends resend requests and reports. The reception outlives attempts, so pause
 * clears its decoding history before a new decoder starts.
 */
#include "screen/src/watch/watch_thread.h"

#include "common/src/video/picture_probe.h"
#include "platform/src/log.h"
#include "screen/src/timer/share_or_watch_scope.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <variant>

namespace tarvi_screen::watch {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::duration_cast;
using std::chrono::microseconds;
using tarvi_common::video::Collected;

const std::shared_ptr<spdlog::logger>& watch_log() {
  static const auto log = tarvi::log::target("tarvi_screen::watch");
  return log;
}

// Kept apart from an error because it ends the watch without a retry or a Failed status.
struct Ended {}; // the queue closed
using AttemptEnd = std::variant<Ended, tarvi::Error>;

// What the thread keeps for the whole watch besides the reception.
struct WatchState {
  uint32_t failures = 0;
  std::optional<WatchStatus::PictureSize> last_size;
  Clock::time_point period_start;
  // Time from first arrival until done, summed over decoded pictures; send_statistics divides it
  // by decoded_count and zeroes both.
  int64_t delay_sum = 0; // µs
  uint32_t decoded_count = 0;
};

class Watch {
public:
  // Keeps references only, so all three arguments must outlive the Watch.
  Watch(WatchSetup& setup, reception::Reception& reception, const WatchSource& source)
      : setup_(setup), reception_(reception), source_(source) {
    state_.period_start = setup.started;
  }

  void run() {
    for (;;) {
      const uint32_t decoded_at_start = state_.decoded_count;
      AttemptEnd end = attempt();
      if (std::holds_alternative<Ended>(end))
        return;
      const tarvi::Error& error = std::get<tarvi::Error>(end);
      state_.failures = state_.decoded_count > decoded_at_start ? 1 : state_.failures + 1;
      // Failures up to the limit are only logged and retried; the status callback hears of the one
      // that exceeds it.
      if (state_.failures > MOST_FAILURES_IN_A_ROW) {
        watch_log()->error("watching failed: {}", error.text());
        status(WatchStatus::Failed{error.text()});
        return;
      }
      watch_log()->warn("watching failed, and is tried again: {}", error.text());
      if (!pause())
        return;
    }
  }

private:
  // The reception's times count from the same start, so both can be compared directly.
  int64_t now_us(Clock::time_point t) const {
    return duration_cast<microseconds>(t - setup_.started).count();
  }
  // A source without a stop function never counts as stopped.
  bool stopped() const { return source_.stopped && source_.stopped(); }
  // A picture that waited this long can only be shown late; so can every picture after it.
  bool too_late(const tarvi_common::video::DecodablePicture& p) const {
    return now_us(source_.now()) - p.first_arrival > reception::QUEUE_PATIENCE_US;
  }
  void status(WatchStatus s) const {
    // Both the shared pointer and the function in it may be empty.
    if (setup_.status && *setup_.status)
      (*setup_.status)(std::move(s));
  }

  // Collects shards for the retry pause; false when the queue closed meanwhile.
  bool pause() {
    const Clock::time_point until = source_.now() + RETRY_PAUSE;
    for (Clock::time_point now = source_.now(); now < until; now = source_.now()) {
      if (stopped())
        return false;
      const auto left = duration_cast<microseconds>(until - now);
      // The cast cuts a rest below one microsecond to 0, which would poll without waiting; the
      // minimum of 1 keeps the wait real.
      if (picture_from_shards(reception_.collector, std::max(left, microseconds(1)),
                              source_.poll) == Collected::Closed)
        return false;
    }
    // Done after the pause, so pictures collected during it go too. The next attempt has a new
    // decoder that knows none of the old references.
    reception_.forget_decoding();
    return true;
  }

  AttemptEnd attempt() {
    auto candidates = setup_.devices ? setup_.devices->candidates(setup_.window)
                                     : tarvi::Result<std::vector<DeviceChoice>>(
                                           std::unexpected(tarvi::Error("there's no GPU")));
    if (!candidates)
      return candidates.error();
    std::unique_ptr<PictureDecoder> decoder;
    const DeviceChoice* chosen = nullptr;
    // If no device opens, the error of the first one tried is reported, since candidates come in
    // order of preference.
    std::optional<tarvi::Error> first_error;
    for (const DeviceChoice& c : *candidates) {
      auto opened = setup_.devices->open_decoder(c);
      if (opened) {
        decoder = std::move(*opened);
        // Points into candidates, which must stay alive and unchanged for the rest of the attempt.
        chosen = &c;
        break;
      }
      if (!first_error)
        first_error = opened.error();
    }
    if (!decoder)
      return first_error.value_or(tarvi::Error("there's no GPU"))
          .context("this computer can't decode HEVC");
    watch_log()->info("watching {}", tarvi::log::field("gpu", chosen->name));
    auto presenter = setup_.devices->open_presenter(*chosen, setup_.window, setup_.stage);
    if (!presenter)
      return presenter.error();
    // Left only when pass returns an end; an empty result means another round.
    for (;;) {
      if (auto end = pass(*decoder, **presenter))
        return std::move(*end);
    }
  }

  // The shorter of the waits for the next report and for the next statistics, so neither is held
  // up by a quiet queue. A statistics time already past gives 0.
  microseconds wait_time(Clock::time_point now) const {
    const microseconds report = reception::longest_sleep(reception_, now_us(now));
    const auto statistics =
        std::max(microseconds(0),
                 duration_cast<microseconds>(state_.period_start + STATISTICS_PERIOD - now));
    return std::min(report, statistics);
  }

  std::optional<AttemptEnd> pass(PictureDecoder& decoder, PicturePresenter& presenter) {
    if (stopped())
      return Ended{};
    const Collected collected =
        picture_from_shards(reception_.collector, wait_time(source_.now()), source_.poll);
    // Asked again because a stop may have come during the wait.
    if (collected == Collected::Closed || stopped())
      return Ended{};

    auto& queue = reception_.queue();
    bool decoded_any = false;
    auto picture = queue.next_decodable();
    // Decoding a stale backlog would only keep the watch behind, so it is dropped before any
    // decoding.
    if (picture && too_late(*picture)) {
      drop_backlog();
      picture.reset();
    }
    while (picture) {
      const Clock::time_point began = source_.now();
      auto frame = decoder.decode(picture->bytes);
      if (!frame)
        return frame.error();
      if (stopped())
        return Ended{};
      const Clock::time_point decoded = source_.now();
      // Fetched before showing, to learn whether this picture is the newest. With 7, 8 and 9 ready
      // all three are decoded, as later ones may refer to them, but only 9 is drawn.
      auto next = queue.next_decodable();
      if (next && too_late(*next)) {
        // This pass fell behind: the rest waits for a key picture, which the next report asks
        // for, and this one is shown.
        drop_backlog();
        next.reset();
      }
      const WatchStatus::PictureSize size{frame->width, frame->height};
      // Kept across attempts, so a retry with the same picture size sends no second size status.
      if (state_.last_size != size) {
        state_.last_size = size;
        status(size);
      }
      if (!next) {
        // Must come before the next decode, which invalidates the frame's planes.
        if (auto handed = presenter.hand_over(*frame); !handed)
          return handed.error();
        if (auto shown = presenter.present(); !shown)
          return shown.error();
      }
      const Clock::time_point done = source_.now();
      note_steps(picture->number, began, decoded, next ? std::nullopt : std::optional(done));
      watch_log()->trace("shown {} {} {}", tarvi::log::field("frame", picture->number),
                         tarvi::log::field("decoded", (decoded - began).count()),
                         tarvi::log::field("shown", (done - began).count()));
      // Pictures decoded but not drawn count as well, with the time they were finished.
      state_.delay_sum += std::max<int64_t>(0, now_us(done) - picture->first_arrival);
      ++state_.decoded_count;
      decoded_any = true;
      picture = std::move(next);
    }
    // After a stage change the last picture is drawn again at its new place. If something was
    // decoded, the loop has already drawn at the current placement.
    if (!decoded_any && collected == Collected::StageChanged)
      if (auto shown = presenter.present(); !shown)
        return shown.error();

    const Clock::time_point now = source_.now();
    // Goes before the report, which reads the missing_since and given_up marks set here. Running
    // after decoding spares requests for pictures the loop has just used.
    reception::request_resends(reception_, *setup_.link, now_us(now));
    reception::maybe_report(reception_, *setup_.link, now_us(now));
    if (now - state_.period_start >= STATISTICS_PERIOD)
      send_statistics(now);
    return std::nullopt;
  }

  void drop_backlog() {
    // The 1 counts the stale picture that next_decodable already handed out.
    watch_log()->debug("dropping pictures that came too long ago {}",
                       tarvi::log::field("queued", reception_.queue().size() + 1));
    reception_.forget_decoding();
  }

  static void note_steps(uint32_t number, Clock::time_point taken, Clock::time_point decoded,
                         std::optional<Clock::time_point> shown) {
    using tarvi_common::video::PictureStep;
    tarvi_common::video::note_picture_step(PictureStep::Taken, number, taken);
    tarvi_common::video::note_picture_step(PictureStep::Decoded, number, decoded);
    // A picture skipped in favour of a newer one gets no Shown step.
    if (shown)
      tarvi_common::video::note_picture_step(PictureStep::Shown, number, *shown);
  }

  void send_statistics(Clock::time_point now) {
    const double elapsed = std::chrono::duration<double>(now - state_.period_start).count();
    state_.period_start = now;
    const int64_t delay_sum = std::exchange(state_.delay_sum, 0);
    const uint32_t count = std::exchange(state_.decoded_count, 0);
    WatchStatus::Statistics s;
    const auto& timing = reception_.collector.timing;
    // Adds the network's share to the local time. A sum of 120'000 over 10 pictures, rtt 30'000,
    // mean 8'000 and half round trip 10'000 give 12'000 + 15'000 + 8'000 + 10'000 = 45'000 µs.
    // Without pictures or timing the delay stays empty.
    if (count > 0 && timing)
      s.delay = microseconds(delay_sum / count + reception::rtt_us(*setup_.link) / 2 +
                             int64_t{timing->mean_us} + int64_t{timing->half_rtt_us});
    s.fps = elapsed > 0 ? static_cast<float>(count / elapsed) : 0.0f;
    const double bits = static_cast<double>(reception_.take_period_bytes()) * 8;
    const double rate = elapsed > 0 ? bits / elapsed : 0;
    // Clamped first, because converting a double outside the range of uint32_t is undefined.
    s.bitrate =
        static_cast<uint32_t>(std::clamp(rate, 0.0, double(std::numeric_limits<uint32_t>::max())));
    // The loss from the latest report that had expected shards, not an average over this period.
    s.lost = reception_.last_loss;
    status(s);
  }

  WatchSetup& setup_;
  reception::Reception& reception_;
  const WatchSource& source_;
  WatchState state_;
};

} // namespace

// Clock, polling and stop check all come through source, so the loop can run on scripted ones.
void run_watch(WatchSetup& setup, reception::Reception& reception, const WatchSource& source) {
  Watch(setup, reception, source).run();
}

void report_watch_crash(const WatchStatusFn& status) {
  if (status)
    status(WatchStatus::Failed{"something unexpected went wrong"});
}

void start_watch_thread(WatchSetup setup) {
  // A default stop_token never asks for a stop, so this watch ends through a closed queue or
  // failures. It runs on the calling thread.
  watch_until_stopped(std::move(setup), std::stop_token());
}

void watch_until_stopped(WatchSetup setup, std::stop_token stop) {
  const std::shared_ptr<WatchStatusFn> status = setup.status;
  // Lives until the function returns, also when the watch ends with an exception.
  const timer::ShareOrWatchScope held_for_the_watch;
  // Exceptions stop here and become a Failed status; one that left a thread's function would
  // terminate the program.
  try {
    reception::Reception reception(setup.started, setup.own_peer, setup.sharer);
    WatchReceiver& queue = setup.datagrams;
    // The lambdas refer to setup's queue and to stop, which both outlive run_watch.
    const WatchSource source{[] { return Clock::now(); },
                             [&queue](microseconds wait) { return queue.poll(wait); },
                             [&stop] { return stop.stop_requested(); }};
    run_watch(setup, reception, source);
  } catch (const std::exception& e) {
    watch_log()->error("the watch ended unexpectedly: {}", e.what());
    if (status)
      report_watch_crash(*status);
  } catch (...) {
    // Nothing is known about such an exception, so only the general text is reported.
    if (status)
      report_watch_crash(*status);
  }
}

} // namespace tarvi_screen::watch
