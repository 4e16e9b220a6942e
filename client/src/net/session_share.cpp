/*
 * Drives the own share from the session's commands and the server's watch messages. The first
 * share command builds an audience, a broadcast and a control, held both by the session and by the
 * worker on the thread "share"; later commands only change the settings and wake that worker.
 * Sound has a thread of its own, which can be replaced or fail while the picture goes on. A share
 * that starts or changes, and a stop, set the window floor and then queue a message for the
 * server.
 */
#include "client/src/net/session_share.h"

#include "client/src/net/connection_datagram_link.h"
#include "client/src/net/connection_voice_link.h"
#include "client/src/net/forward_share_status.h"
#include "client/src/voice/stream/share_sound_encoder.h"
#include "common/src/net/floored_controller.h"
#include "platform/src/log.h"
#include "screen/src/share/resend_request.h"
#include "screen/src/share/viewer_report.h"
#include "screen/src/sound/shared_sound.h"

#include <cmath>
#include <pthread.h>
#include <thread>

namespace tarvi_client::net {

namespace video = tarvi_common::video;
using tarvi_screen::share::ShareControl;
using tarvi_screen::share::ShareHandle;
using tarvi_screen::share::ShareSettings;

// The share's records in one allocation, which is also what the sound coder asks about the
// viewers' sound wishes through its weak reference.
struct ShareRecords final : voice::SoundAudience {
  explicit ShareRecords(ShareHandle h) : handle(std::move(h)) {}
  // Gives the highest loss among the viewers with sound, or nothing when there are none: 0.02 and
  // 0.1 with sound and 0.3 without give 0.1. It takes the audience's mutex itself, so call it
  // without holding that.
  std::optional<float> worst_sound_loss() override {
    std::lock_guard lock(handle.audience->mutex);
    std::optional<float> worst;
    for (const video::Viewer& v : handle.audience->viewers) {
      if (!v.sound)
        continue;
      // NaN counts as no loss, so such a viewer still turns an empty answer into 0.
      float loss = std::isnan(v.loss) ? 0.0f : v.loss;
      worst = std::max(worst.value_or(0.0f), loss);
    }
    return worst;
  }
  ShareHandle handle;
};

// Looks at what runs now, so call it after a share or watch is set or reset. Ending one while the
// other runs leaves the argument true.
void Screens::set_floor() const {
  tarvi_common::net::set_window_floor(connection, share.has_value() || watch.has_value());
}

// A thread the system refuses to make arrives as an exception and leaves as an error result, so
// that share() has one failure path for any starter.
ShareThreadStarter system_share_thread() {
  return [](tarvi_screen::share::ShareRecord record) -> tarvi::Result<std::jthread> {
    try {
      return std::jthread([record = std::move(record)](std::stop_token stop) mutable {
        pthread_setname_np(pthread_self(), "share");
        // The worker and its sharing passes watch the control's flag, and sleep on the wake
        // event while nobody watches.
        std::stop_callback ending(stop, [control = record.control, audience = record.audience] {
          // The flag is set before the signal: a worker woken first could find it still false and
          // go back to sleep.
          control->stop = true;
          audience->wake->signal();
        });
        tarvi_screen::share::run_share_worker(std::move(record));
      });
    } catch (const std::system_error& e) {
      return tarvi::fail(std::string("can't start the thread \"share\": ") + e.what());
    }
  };
}

namespace {

// The thread "shared sound" for the share's source. It owns the sound coder, which sees the
// share only through a weak reference, so a released share stops its sound at once even before
// the thread notices the stop.
tarvi::Result<SharedSoundThread> start_shared_sound(Screens& s,
                                                    const std::shared_ptr<ShareRecords>& records,
                                                    tarvi_screen::capture::CaptureSource source) {
  auto encoder = std::make_shared<voice::ShareSoundEncoder>(
      std::weak_ptr<voice::SoundAudience>(records),
      std::make_shared<ConnectionVoiceLink>(s.connection), s.own_peer);
  TRY(thread, tarvi::platform::OwnedThread::start(
                  "shared sound", tarvi_screen::sound::SHARED_SOUND_JOIN_LIMIT,
                  [source, encoder](std::stop_token stop) {
                    tarvi_screen::sound::run_shared_sound(
                        source,
                        [&encoder](std::span<const float> samples) { encoder->push(samples); },
                        std::move(stop));
                  }));
  // The source is kept beside the thread so that a later share command can tell whether this sound
  // still fits.
  return SharedSoundThread{source, std::move(thread)};
}

// Copies the count under the lock and sends it after the release, so the audience isn't held
// locked during the send.
void tell_viewer_count(Screens& s) {
  if (!s.share)
    return;
  auto& audience = *s.share->handle->handle.audience;
  uint64_t count = 0;
  {
    std::lock_guard lock(audience.mutex);
    count = audience.viewers.size();
  }
  s.events.send(app::Event::Viewers{count});
}

} // namespace

tarvi::Result<> share(Screens& s, const app::Command::Share& c, const ShareThreadStarter& start) {
  const ShareSettings settings{c.source, c.fps, c.bitrate};
  if (!s.share) {
    auto link = make_datagram_link(s.connection);
    auto status = app::forward_share_status(s.outbox, s.events);
    auto wake = video::make_wake_event();
    auto audience = std::make_shared<video::Audience>(wake);
    auto broadcast = std::make_shared<video::Broadcast>(s.own_peer, link, status);
    auto control = std::make_shared<ShareControl>(settings);
    auto thread = start(tarvi_screen::share::ShareRecord{audience, broadcast, control, status});
    if (!thread) {
      // A failed start leaves no share behind and sends the server nothing. Once the UI has been
      // told, the result is a success, so the session goes on.
      if (!s.events.send(app::Event::Sharing{video::ShareStatus::Failed{thread.error().text()}}))
        return tarvi::fail("the window is gone");
      return {};
    }
    s.share = RunningShare{
        std::nullopt, std::make_shared<ShareRecords>(ShareHandle(audience, broadcast, control)),
        std::move(*thread)};
  } else {
    auto& handle = s.share->handle->handle;
    // The settings go in before the wake, so that a worker sleeping for lack of viewers finds the
    // new ones.
    handle.control->set_settings(settings);
    handle.audience->wake->signal();
  }

  auto& sound = s.share->sound;
  const bool keep = sound && c.sound && sound->source == c.source;
  // Sound survives only when it runs, is still wanted and has the same source. A change of fps
  // alone keeps the thread; a new source ends the old thread before the next one starts.
  if (!keep) {
    sound.reset(); // stops the thread and waits for it
    if (c.sound) {
      auto started = start_shared_sound(s, s.share->handle, c.source);
      if (started)
        sound = std::move(*started);
      else
        tarvi::log::target("tarvi_client::screens")
            ->warn("can't share sound: {}", started.error().text());
    }
  }
  s.set_floor();
  s.outbox.send(tarvi_common::wire::ClientMessage::StartSharing{c.title, c.sound});
  return {};
}

// Harmless without a share: the reset does nothing and the message is still queued. The floor is
// set after the reset because it depends on whether the share is gone.
void stop_sharing(Screens& s) {
  s.share.reset(); // stops the threads "share" and "shared sound" and waits for them
  s.set_floor();
  s.outbox.send(tarvi_common::wire::ClientMessage::StopSharing{});
}

void watch_requested(Screens& s, const tarvi_common::wire::ServerMessage::WatchRequest& m) {
  if (!s.share)
    return;
  video::watch_requested(*s.share->handle->handle.audience, m.viewer, m.quality, m.sound);
  tell_viewer_count(s);
}

void watch_ended(Screens& s, const tarvi_common::wire::ServerMessage::WatchEnded& m) {
  if (!s.share)
    return;
  video::watch_ended(*s.share->handle->handle.audience, m.viewer);
  tell_viewer_count(s);
}

std::optional<ShareTarget> share_target(const Screens& s) {
  if (!s.share)
    return std::nullopt;
  // The callbacks own the records, so they stay valid even if the share is reset meanwhile. Don't
  // keep a target for long: it would also keep the sound coder's weak reference alive after the
  // share has ended.
  std::shared_ptr<ShareRecords> records = s.share->handle;
  return ShareTarget{
      [records](uint16_t viewer, const tarvi_common::datagram::ViewerReport& report) {
        tarvi_screen::share::handle_viewer_report(*records->handle.audience, viewer, report);
      },
      [records](const tarvi_common::datagram::ResendRequest& request) {
        tarvi_screen::share::handle_resend_request(*records->handle.broadcast, request);
      }};
}

} // namespace tarvi_client::net
