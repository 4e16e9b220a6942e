/*
 * Sets up a complete share and watch in one process and gathers what the watcher reports. start
 * builds it in dependent steps: parent window, server, two log-ins, share, picture window, watch.
 * The caller then runs drain, which alone takes bob's events and fills the public `statistics` and
 * `failed`, and reads the means from them. Destroying the object ends both sessions and takes the
 * windows down.
 */
#include "bench/g2g_sessions.h"

#include "client/src/core/command.h"
#include "platform/src/window/picture_window.h"
#include "tests/client/session_harness.h"

namespace tarvi_bench::g2g {

using namespace tarvi_client::net::testing;
using tarvi_client::app::Command;
using tarvi_client::app::Event;
using tarvi_screen::watch::WatchStatus;

struct SessionsWatch::State {
  xcb_connection_t* c = nullptr;
  xcb_window_t parent = 0;
  // Declared before the clients, so it is destroyed after them and outlives their connections.
  std::unique_ptr<TestServer> server;
  TestClient alice, bob;
  std::unique_ptr<tarvi::window::PictureWindow> picture;

  ~State() {
    alice.send(Command::StopSharing{});
    bob.send(Command::StopWatching{});
    // The picture window goes before its parent, which goes with the connection.
    picture.reset();
    if (c)
      xcb_disconnect(c);
  }
};

// Until the last line `s` owns everything, so an early return also runs State's destructor and
// undoes the steps made so far.
tarvi::Result<std::unique_ptr<SessionsWatch>> SessionsWatch::start(const std::string& display,
                                                                   uint32_t window, int width,
                                                                   int height, int y,
                                                                   uint32_t bitrate) {
  setenv("DISPLAY", display.c_str(), 1); // where the picture window goes
  auto s = std::make_unique<State>();
  s->c = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(s->c))
    return tarvi::fail("can't reach the X server");
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(s->c)).data;
  s->parent = xcb_generate_id(s->c);
  const uint32_t values[] = {0x204060};
  xcb_create_window(s->c, XCB_COPY_FROM_PARENT, s->parent, screen->root, 0, int16_t(y),
                    uint16_t(width), uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL, values);
  xcb_map_window(s->c, s->parent);
  // The picture window gets nothing but the parent's id, so the parent must already exist on the
  // server.
  round_trip(s->c);

  s->server =
      std::make_unique<TestServer>(std::vector<std::string>{"--sign-up-password", "letmein"});
  auto alice_welcome = s->alice.log_in(*s->server, sign_up("alice"));
  auto bob_welcome = s->bob.log_in(*s->server, sign_up("bob"));
  if (!alice_welcome || !bob_welcome)
    return tarvi::fail("log-in failed");
  s->alice.send(Command::Send{ClientMessage::JoinVoice{2, false, false}});
  s->bob.send(Command::Send{ClientMessage::JoinVoice{2, false, false}});
  s->alice.send(Command::Share{
      {tarvi_screen::capture::CaptureSource::Kind::Window, window}, "Counter", 60, bitrate, false});
  // The sends above wait for no answer; this gives the share time to start before bob asks to
  // watch it.
  std::this_thread::sleep_for(500ms);
  TRY(picture, tarvi::window::PictureWindow::create(s->parent));
  s->picture = std::move(picture);
  s->picture->place(0, 0, width, height);
  auto stage = std::make_shared<tarvi_screen::watch::StageShared>();
  const auto w = uint32_t(width), h = uint32_t(height);
  // Both sizes are the shared window's own, so nothing is scaled: the probe samples at block
  // centres worked out for exactly this width and height.
  stage->placement = {true, 0, 0, w, h, w, h};
  // Comes last because it needs the stage, the picture window's handle and alice's peer from her
  // welcome.
  s->bob.send(Command::Watch{stage, s->picture->handle(), {}, false, alice_welcome->my_peer});
  // The constructor is private, which rules out make_unique.
  return std::unique_ptr<SessionsWatch>(new SessionsWatch(std::move(s)));
}

SessionsWatch::SessionsWatch(std::unique_ptr<State> s) : s_(std::move(s)) {}
// Defaulted here, where State is complete, as its unique_ptr needs in order to delete it.
SessionsWatch::~SessionsWatch() = default;

// No event just leads back to the clock check, so a silent session still ends, though a wait begun
// shortly before `until` can run past it. A failure doesn't end the loop; the latest text is kept.
void SessionsWatch::drain(Clock::time_point until) {
  while (Clock::now() < until) {
    auto event = s_->bob.next(200ms);
    if (!event)
      continue;
    if (auto* w = std::get_if<Event::Watching>(&event->value)) {
      if (auto* st = std::get_if<WatchStatus::Statistics>(&w->status.value))
        statistics.push_back(*st);
      if (auto* f = std::get_if<WatchStatus::Failed>(&w->status.value))
        failed = f->text;
    }
  }
}

// Each report weighs the same: 60 and 50 give 55. No reports give 0.
double SessionsWatch::mean_fps() const {
  double fps = 0;
  for (const auto& s : statistics)
    fps += s.fps;
  return statistics.empty() ? 0 : fps / double(statistics.size());
}

double SessionsWatch::mean_delay_ms() const {
  double delay = 0;
  int delays = 0;
  for (const auto& s : statistics)
    if (s.delay) {
      // Counts are divided by 1000 to give milliseconds. Reports without a delay are left out of
      // the divisor too: 12000, none and 18000 give 15, not 10.
      delay += double(s.delay->count()) / 1000.0;
      ++delays;
    }
  return delays ? delay / delays : -1;
}

} // namespace tarvi_bench::g2g
