/*
 * Applies events to App and the window, choosing the action by the type held in each variant:
 * server messages go to the rooms model, share statuses to the running share, watch statuses to
 * the stage. apply_net_event lets an event through only while a log-in is pending or a model
 * exists. Welcome turns the pending log-in into the model, which the other server messages need,
 * and Ended leads back to the log-in form.
 */
#include "client/src/app/event_applier.h"

#include "client/src/app/share_refusal.h"
#include "client/src/app/unsent_posts.h"
#include "platform/src/log.h"

#include <cmath>
#include <cstdio>
#include <type_traits>

namespace tarvi_client::app {

namespace wire = tarvi_common::wire;
using tarvi_common::video::ShareStatus;
using tarvi_screen::watch::WatchStatus;

namespace {

// Merges several lambdas into one callable, from which std::visit picks by the type held. A lambda
// naming the type wins over a generic `auto&` one, so the latter catches only what is left.
template <typename... F> struct Overloaded : F... { using F::operator()...; };

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

// The figures the user reads, also in the log at debug level, for a look from outside.
const std::shared_ptr<spdlog::logger>& figures_log() {
  static const auto log = tarvi::log::target("tarvi_client::app::figures");
  return log;
}

void apply_welcome(App& app, const wire::ServerMessage::Welcome& welcome) {
  rooms::ServerModel model = rooms::make_server_model(welcome);
  // A Welcome without a pending log-in is dropped and leaves a model already in place untouched.
  if (!app.login)
    return;
  // Moved out before the reset, because the address and name are still needed below.
  const PendingLogin login = std::move(*app.login);
  app.login.reset();

  WindowState& w = app.window();
  w.write_server_name(qs(login.address));
  w.write_account_name(qs(welcome.me.name));
  // Neither password stays in the form once the server has let the user in.
  w.write_password({});
  w.write_sign_up_password({});
  w.write_connecting(false);

  app.settings.address = login.address;
  app.settings.name = login.name;
  app.save_settings();

  w.write_voice_channels(model.rooms.voice_room_rows);
  w.write_channels(model.text_room_rows);
  w.write_messages(model.message_rows);
  model.server = login.address;
  // The rows above are read from `model` before this move. select_room below works on app.model,
  // so the move can't come later either.
  app.model = std::move(model);
  w.write_logged_in(true);
  rooms::select_room(*app.model, w, 0, app.message_sender());
  restore_unsent_posts(app, true);
  app.update_watching();
}

void apply_post_refused(App& app, const wire::ServerMessage::PostRefused& refused) {
  app.model->unanswered.answered(refused.room, refused.text);
  WindowState& w = app.window();
  w.write_composer_notice(qs("Your message wasn't sent. " + wire::display_text(refused.refusal)));
  const QString text = qs(refused.text);
  // An empty composer takes the refused text. One that already holds it, alone or followed by a
  // line break, stays as it is, so the text isn't put in twice. Otherwise, with "a" refused and
  // "b" typed meanwhile, the composer becomes "a", a line break, "b".
  if (w.composer_text().isEmpty()) {
    w.write_composer_text(text);
  } else if (w.composer_text() != text && !w.composer_text().startsWith(text + "\n")) {
    // The user has typed on meanwhile: keep both, the refused text first, so nothing is lost.
    w.write_composer_text(text + "\n" + w.composer_text());
  }
}

void apply_server(App& app, wire::ServerMessage message) {
  // Handled ahead of the model check, since Welcome is what makes the model.
  if (auto* welcome = std::get_if<wire::ServerMessage::Welcome>(&message.value)) {
    apply_welcome(app, *welcome);
    return;
  }
  if (!app.model)
    return;
  rooms::ServerModel& model = *app.model;
  std::visit(
      Overloaded{
          [&](wire::ServerMessage::History& history) {
            rooms::apply_history(model, app.window(), std::move(history));
          },
          [&](wire::ServerMessage::Posted& posted) {
            rooms::apply_posted(model, app.window(), std::move(posted.message));
          },
          [&](wire::ServerMessage::MemberUpdate& update) {
            rooms::apply_member_update(model, app.window(), std::move(update.member));
            app.update_watching();
          },
          [&](wire::ServerMessage::MemberLeft& left) {
            rooms::apply_member_left(model, app.window(), left.peer);
            app.update_watching();
          },
          [&](wire::ServerMessage::PostRefused& refused) { apply_post_refused(app, refused); },
          [&](wire::ServerMessage::Denied& denied) {
            // True means the refusal was for a share that was waiting, and the notice about
            // joining is left out.
            if (refuse_waiting_share(app, wire::display_text(denied.refusal)))
              return;
            app.window().write_composer_notice(
                qs("You can't join. " + wire::display_text(denied.refusal)));
          },
          [](auto&) {}, // Refused, WatchRequest, WatchEnded belong to the session
      },
      message.value);
}

void apply_sharing(App& app, ShareStatus status) {
  // A status that arrives after the share has ended finds nothing to update and is dropped.
  if (!app.sharing)
    return;
  std::visit(Overloaded{
                 [](ShareStatus::Serves&) {},
                 [&](ShareStatus::Statistics& statistics) {
                   figures_log()->debug(
                       "sharing {} {} {}", tarvi::log::field("fps", statistics.fps),
                       tarvi::log::field("bitrate", statistics.bitrate),
                       tarvi::log::field(
                           "delay_us",
                           std::chrono::duration_cast<std::chrono::microseconds>(statistics.delay)
                               .count()));
                   app.sharing->statistics = statistics;
                   app.show_share_status();
                 },
                 [&](ShareStatus::Failed& failed) {
                   // The share ends whether or not there is a text; without one, no notice is
                   // written.
                   app.stop_sharing();
                   if (failed.text)
                     app.window().write_composer_notice(
                         qs("Your screen can't be shared: " + *failed.text + "."));
                 },
             },
             status.value);
}

std::string format(const char* pattern, double value) {
  char buffer[64];
  // The pattern must take exactly one double. A longer result is cut to 63 characters and still
  // ends in a zero.
  std::snprintf(buffer, sizeof buffer, pattern, value);
  return buffer;
}

// The stage's figures line for one statistics report.
std::string figures_line(const Watching& watching, const WatchStatus::Statistics& statistics) {
  // At 1920 by 1080, 60 fps, 4,500,000 bits per second, a delay of 35 ms and a loss of 0.02, the
  // line reads "1920×1080 · 60 fps · 4.5 Mbps · 35 ms · 2 % lost". The size appears only while
  // pictures show, the delay only when the report has one.
  const std::string dot = " \u00b7 ";
  std::string line;
  if (watching.state == WatchPhase::Showing)
    line = std::to_string(watching.width) + "\u00d7" + std::to_string(watching.height) + dot;
  line += format("%.0f fps", statistics.fps) + dot +
          format("%.1f Mbps", statistics.bitrate / 1'000'000.0);
  if (statistics.delay)
    line += dot +
            std::to_string(
                std::chrono::duration_cast<std::chrono::milliseconds>(*statistics.delay).count()) +
            " ms";
  // The loss is a share of 1, so 0.02 reads "2 % lost". Less than half a per cent would round to 0
  // and is left out.
  if (statistics.lost >= 0.005f)
    line += dot + format("%.0f %% lost", statistics.lost * 100.0);
  return line;
}

void apply_watching(App& app, uint16_t sharer, WatchStatus status) {
  // Reports can still come from a sharer the user no longer watches; the comparison keeps them
  // from changing the stage of the present one.
  if (!app.watching || app.watching->sharer != sharer)
    return;
  Watching& watching = *app.watching;
  WindowState& w = app.window();
  std::visit(Overloaded{
                 [&](WatchStatus::PictureSize& size) {
                   // The state must change along with the size, as figures_line prints width and
                   // height only while showing.
                   watching.state = WatchPhase::Showing;
                   watching.width = size.width;
                   watching.height = size.height;
                   w.write_stage_message({});
                   app.place_stage_window();
                 },
                 [&](WatchStatus::Failed& failed) {
                   watching.state = WatchPhase::Waiting;
                   app.fail_watching(failed.text);
                 },
                 [&](WatchStatus::Statistics& statistics) {
                   // A figure that is not a number counts as no pictures.
                   if (statistics.fps > 0)
                     watching.silent_reports = 0;
                   else
                     ++watching.silent_reports;
                   // Takes three reports in a row without pictures: after the first and second the
                   // figures still stand, at the third the line becomes "No signal". One report
                   // with fps above 0 sets the count back to 0 and clears the alert. While the
                   // stage is still waiting, no alert is raised.
                   const bool no_signal =
                       watching.state == WatchPhase::Showing && watching.silent_reports >= 3;
                   w.write_stage_status_alert(no_signal);
                   const std::string line =
                       no_signal ? std::string("No signal") : figures_line(watching, statistics);
                   figures_log()->debug("stage {}", line);
                   w.write_stage_status(qs(line));
                   app.place_stage_window();
                 },
             },
             status.value);
}

} // namespace

void apply_net_event(App& app, Event event) {
  if (!app.login && !app.model)
    return;
  std::visit(
      Overloaded{
          [&](Event::FirstVisit& visit) {
            if (!app.login)
              return;
            // Kept in the pending log-in as well as shown, because trust_server takes it from
            // there when the user agrees.
            app.login->fingerprint = visit.fingerprint;
            app.window().write_pending_fingerprint(qs(visit.fingerprint.text()));
          },
          [&](Event::Server& server) { apply_server(app, std::move(server.message)); },
          [&](Event::Talking& talking) {
            if (app.model)
              rooms::apply_talking(*app.model, talking.peer, talking.talking);
          },
          [&](Event::SoundProblem& problem) { app.window().write_sound_problem(qs(problem.text)); },
          [&](Event::Sharing& sharing) { apply_sharing(app, std::move(sharing.status)); },
          [&](Event::Viewers& viewers) {
            if (!app.sharing)
              return;
            app.sharing->viewers = viewers.count;
            app.show_share_status();
          },
          [&](Event::Watching& watching) {
            apply_watching(app, watching.sharer, std::move(watching.status));
          },
          [&](Event::Ended& ended) { app.return_to_login(keep_unanswered_posts(app, ended.text)); },
      },
      event.value);
}

} // namespace tarvi_client::app
