// Glass to glass in the whole programs, as users see it: two real `tarvi` programs and the test
// server on one X server with Qt's default rendering. ada shares a window (painted here) with a
// 16-bit counter at 59.9 pictures a second through her share dialog; bob clicks her in the voice
// room and watches in his stage, his window sized so that the picture shows at 1:1; a probe
// reads bob's screen every quarter millisecond and notes when each painted counter first shows.
// In turn with it in the same run, with the same painter and the same probe, so that all are
// measured under the same load:
// - plain/: a plain pipeline of the same parts (bench/plain_pipeline.h), the yardstick; its
//   row says which hop holds the time;
// - sessions/: tarvi's share and watch sessions in this process, the picture window on a plain
//   parent window, without the programs' windows.
// And programs/voice_at_rest: both programs in the voice room, nobody talking and nothing
// shared, each program's processor time and its microphone's wake-ups.
//
//   bin/bench_whole_program_g2g_bench --benchmark_counters_tabular=true
//   TARVI_G2G_SECONDS: measured seconds (default 30, after 5 s of warm-up);
//   TARVI_G2G_PAIRS: rounds of the three at each size (default 1);
//   TARVI_G2G_PIPELINE_KBPS: the plain pipeline's and the sessions' rate (default 20000, the
//   share dialog's default);
//   TARVI_G2G_PLAIN_SLICES: the plain pipeline's slices (default 4);
//   TARVI_G2G_PLAIN_COLLECT: when set, the plain pipeline collects each picture from x265 in
//   the call that codes it, as tarvi's coder does, rather than one call late;
//   TARVI_G2G_SHOTS: a folder that gets a picture of the screen at each step of the programs.
//   The programs start as a user starts them: nothing that chooses Qt's rendering is passed on
//   (the counter "glx" tells that Qt drew bob's window with OpenGL through GLX).
//   cpu_pct is both programs' processor time (or this process's: pipeline, painter and probe),
//   x_cpu_pct the X server's, in per cent of one core; the busiest threads go to stderr.
#include "bench/g2g_probe.h"
#include "bench/g2g_sessions.h"
#include "bench/plain_pipeline.h"
#include "bench/proc_stat.h"
#include "tests/e2e/whole_programs.h"
#include "tests/support/child_process.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using namespace tarvi_bench::g2g;
namespace programs = tarvi_test::programs;

constexpr int PATIENCE_MS = 60000;

// ---------------------------------------------------------------------------------------------
// The whole programs.

struct Window {
  xcb_window_t id = 0;
  int x = 0, y = 0, width = 0, height = 0;
  QRect rect() const { return QRect(x, y, width, height); }
};

// One `tarvi` program on the display; its log (standard output) goes to a file.
class Program {
public:
  Program(tarvi_test::XDisplay& display, const QString& folder, const QString& name)
      : display_(display), log_(folder + "/" + name + ".out") {
    const int fd =
        ::open(log_.toUtf8().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    tarvi_test::ChildProcess::Options options;
    options.env = {
        {"DISPLAY", display.name().toStdString()},
        {"QT_QPA_PLATFORM", "xcb"},
        {"XDG_CONFIG_HOME", (folder + "/config-" + name).toStdString()},
        {"NO_COLOR", "1"},
        {"TARVI_LOG", "info,tarvi_client::app::figures=debug,tarvi_client::app::stage=debug"}};
    options.output_fd = fd;
    process_ =
        tarvi_test::ChildProcess::start(programs::BUILD.toStdString() + "/bin/tarvi", {}, options);
    ::close(fd);
  }
  ~Program() {
    if (process_)
      process_->end(std::chrono::seconds(2));
  }
  bool running() { return process_ && process_->running(); }
  pid_t pid() const { return process_ ? process_->pid() : 0; }
  QString log() const {
    QFile f(log_);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }

  Window window;
  void click(int x, int y) { display_.click(window.x + x, window.y + y); }
  void key(const QString& keys) { display_.key(keys); }
  void type(const QString& text) { display_.type(text); }
  QImage screen() { return display_.grab().copy(window.rect()); }

private:
  tarvi_test::XDisplay& display_;
  QString log_;
  std::unique_ptr<tarvi_test::ChildProcess> process_;
};

// The top-level windows of the display whose title starts with `prefix`, mapped, in stacking
// order.
std::vector<Window> windows_titled(const std::string& display, const QString& prefix) {
  std::vector<Window> out;
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
  if (tree) {
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
      auto* a =
          xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
      const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
      std::free(a);
      if (!viewable)
        continue;
      auto* p = xcb_get_property_reply(c,
                                       xcb_get_property(c, false, children[i], XCB_ATOM_WM_NAME,
                                                        XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
                                       nullptr);
      QString title;
      if (p)
        title = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(p)),
                                  xcb_get_property_value_length(p));
      std::free(p);
      if (!title.startsWith(prefix))
        continue;
      auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, children[i]), nullptr);
      if (g)
        out.push_back({children[i], g->x, g->y, g->width, g->height});
      std::free(g);
    }
  }
  std::free(tree);
  xcb_disconnect(c);
  return out;
}

void place(const std::string& display, Window& w, int x, int y, int width, int height) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  const uint32_t values[] = {uint32_t(x), uint32_t(y), uint32_t(width), uint32_t(height)};
  xcb_configure_window(c, w.id,
                       XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                           XCB_CONFIG_WINDOW_HEIGHT,
                       values);
  round_trip(c);
  xcb_disconnect(c);
  w.x = x, w.y = y, w.width = width, w.height = height;
}

template <class Test> bool wait_until(Program& p, int ms, Test holds) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    if (holds(p.screen()))
      return true;
    programs::pause(100);
  }
  return false;
}

int count_if(const QImage& screen, QRect in, bool (*is)(QRgb)) {
  int n = 0;
  in &= screen.rect();
  for (int y = in.top(); y <= in.bottom(); ++y)
    for (int x = in.left(); x <= in.right(); ++x)
      n += is(screen.pixel(x, y));
  return n;
}
bool is_text(QRgb c) {
  return qRed(c) + qGreen(c) + qBlue(c) > 400;
}
bool is_live_red(QRgb c) {
  return qRed(c) > 200 && qGreen(c) < 140 && qBlue(c) < 140;
}
bool is_grey_icon(QRgb c) {
  return qRed(c) + qGreen(c) + qBlue(c) > 250 && std::abs(qRed(c) - qGreen(c)) < 30 &&
         std::abs(qGreen(c) - qBlue(c)) < 40;
}
bool is_colourful(QRgb c) {
  return std::max({qRed(c), qGreen(c), qBlue(c)}) - std::min({qRed(c), qGreen(c), qBlue(c)}) > 80;
}
bool is_accent(QRgb c) {
  return qBlue(c) > 235 && qRed(c) > 105 && qRed(c) < 145 && qGreen(c) > 120 && qGreen(c) < 160;
}

QRect box_of(const QImage& screen, QRect in, bool (*is)(QRgb), int per_row = 1) {
  QRect box;
  in &= screen.rect();
  for (int y = in.top(); y <= in.bottom(); ++y) {
    QRect row;
    int n = 0;
    for (int x = in.left(); x <= in.right(); ++x)
      if (is(screen.pixel(x, y))) {
        row |= QRect(x, y, 1, 1);
        ++n;
      }
    if (n >= per_row)
      box |= row;
  }
  return box;
}

// The first group of rows from the top of `in` with pixels that are `is` (gaps of up to two
// rows inside it).
QRect first_cluster(const QImage& screen, QRect in, bool (*is)(QRgb)) {
  QRect box;
  int gap = 0;
  in &= screen.rect();
  for (int y = in.top(); y <= in.bottom(); ++y) {
    const QRect row = box_of(screen, QRect(in.left(), y, in.width(), 1), is);
    if (!row.isEmpty()) {
      box |= row;
      gap = 0;
    } else if (!box.isEmpty() && ++gap > 2) {
      break;
    }
  }
  return box;
}

class Shots {
public:
  explicit Shots(tarvi_test::XDisplay& d) : display_(d) {
    if (const char* f = std::getenv("TARVI_G2G_SHOTS"))
      folder_ = f;
  }
  void save(const QString& step) {
    if (!folder_.isEmpty()) {
      QDir().mkpath(folder_);
      display_.grab().save(folder_ + "/" + step + ".png");
    }
  }

private:
  tarvi_test::XDisplay& display_;
  QString folder_;
};

// Gives the program's window the keyboard: with no window manager the focus stays where a
// program last put it.
void focus(Program& p) {
  xcb_connection_t* c = xcb_connect(qgetenv("DISPLAY").constData(), nullptr);
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, p.window.id, XCB_CURRENT_TIME);
  round_trip(c);
  xcb_disconnect(c);
  programs::pause(200);
}

// Fills the log-in form from the keyboard as the end-to-end tests do, signing up.
int fill_form(Program& p, const QString& address, const QString& name) {
  focus(p);
  p.click(40, 40);
  p.key("Tab");
  p.type(address);
  p.key("Return");
  p.type(name);
  p.key("Return");
  p.type("correct horse");
  p.key("Tab");
  p.key("Tab");
  p.key("space");
  p.key("shift+Tab");
  p.key("shift+Tab");
  p.type(programs::SIGN_UP_PASSWORD);
  if (const char* f = std::getenv("TARVI_G2G_SHOTS"))
    p.screen().save(QString(f) + "/form_" + name + ".png");
  const int top = programs::accent_button_top(p.screen());
  p.key("Return");
  return top;
}

bool log_in(Program& p, const QString& address, const QString& name) {
  const int form = fill_form(p, address, name);
  if (!wait_until(p, PATIENCE_MS, [&](const QImage& s) {
        const int top = programs::accent_button_top(s);
        return top >= 0 && top != form;
      }))
    return false;
  p.key("Tab");
  p.key("Return");
  const auto end = Clock::now() + std::chrono::milliseconds(PATIENCE_MS);
  while (Clock::now() < end) {
    // The title grows by the server's address ("tarvi · …").
    for (const Window& w : windows_titled(qgetenv("DISPLAY").toStdString(), "tarvi "))
      if (w.id == p.window.id)
        return true;
    programs::pause(100);
  }
  return false;
}

// Where the stage put its picture window in the main window, and the picture in it, as the
// program logged it last.
struct Placed {
  int x, y, width, height, picture_x, picture_y, picture_width, picture_height;
  bool operator==(const Placed&) const = default;
};
std::optional<Placed> last_placed(const QString& log) {
  const qsizetype at = log.lastIndexOf("picture placed ");
  if (at < 0)
    return std::nullopt;
  const QString line = log.mid(at, log.indexOf('\n', at) - at);
  auto number = [&](const char* name) {
    const auto m = QRegularExpression(QString("\\b%1=(-?[0-9]+)").arg(name)).match(line);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
  };
  return Placed{
      number("x"),         number("y"),         number("width"),         number("height"),
      number("picture_x"), number("picture_y"), number("picture_width"), number("picture_height")};
}

// The figures lines a program logged: "stage ..." for the watcher.
std::vector<std::string> logged(const QString& log, const QString& what) {
  std::vector<std::string> out;
  for (const QString& line : log.split('\n'))
    if (int at = line.indexOf(what); at >= 0)
      out.push_back(line.mid(at + what.size()).trimmed().toStdString());
  return out;
}

// Each program's processor time between two readings, and that of its microphone and speakers
// threads with their wake-ups, as the mean of the two programs.
void put_voice_figures(benchmark::State& state, const std::vector<tarvi_bench::ThreadUses>& used,
                       double seconds) {
  double process = 0;
  std::map<std::string, double> pct, wakeups;
  for (const auto& program : used)
    for (const auto& [name, u] : program) {
      process += u.run_ns;
      pct[name] += u.run_ns;
      wakeups[name] += u.switches;
    }
  const double programs = double(used.size());
  state.counters["process_pct"] = 100 * process * 1e-9 / seconds / programs;
  for (const char* name : {"microphone", "speakers"}) {
    state.counters[std::string(name) + "_pct"] = 100 * pct[name] * 1e-9 / seconds / programs;
    state.counters[std::string(name) + "_wakeups_s"] = wakeups[name] / seconds / programs;
  }
  state.counters["load"] = load_average();
}

enum class Measured { Share, VoiceAtRest };

void run_programs(benchmark::State& state, int width, int height, Measured measured) {
  const int seconds = seconds_from_environment(30);
  for (const char* chooser : {"QT_QUICK_BACKEND", "QSG_RHI_BACKEND", "QT_XCB_GL_INTEGRATION",
                              "QT_OPENGL", "LIBGL_ALWAYS_SOFTWARE"})
    unsetenv(chooser);
  programs::qt();
  QTemporaryDir scratch(programs::BUILD + "/g2g-programs-XXXXXX");
  // The layout: ada's window at the top left, the shared window under it, bob's window to the
  // right, as large as his stage needs.
  const int bob_x = 1300;
  const int screen_w = bob_x + width + 600, screen_h = std::max(820 + height, height + 400);
  auto x = tarvi_test::XDisplay::start(screen_w, screen_h);
  if (!x) {
    state.SkipWithError("no Xvfb");
    return;
  }
  x->use();
  const std::string display = x->name().toStdString();
  Shots shots(*x);
  programs::Server server(scratch.path());
  if (server.address.isEmpty()) {
    state.SkipWithError("no test server");
    return;
  }
  SharedWindow shared(display, 0, 820, width, height);

  Program ada(*x, scratch.path(), "ada");
  {
    const auto end = Clock::now() + 30s;
    while (windows_titled(display, "tarvi").empty() && Clock::now() < end)
      programs::pause(50);
    auto w = windows_titled(display, "tarvi");
    if (w.empty()) {
      state.SkipWithError("ada's window did not show");
      return;
    }
    ada.window = w[0];
    place(display, ada.window, 0, 0, 1280, 800);
  }
  Program bob(*x, scratch.path(), "bob");
  {
    const auto end = Clock::now() + 30s;
    std::vector<Window> w;
    while ((w = windows_titled(display, "tarvi")).size() < 2 && Clock::now() < end)
      programs::pause(50);
    auto mine = std::find_if(w.begin(), w.end(), [&](auto& v) { return v.id != ada.window.id; });
    if (mine == w.end()) {
      state.SkipWithError("bob's window did not show");
      return;
    }
    bob.window = *mine;
    place(display, bob.window, bob_x, 0, 1280, 800);
  }
  state.counters["glx"] = x->visual_of(bob.window.id) != x->root_visual();
  programs::pause(1500);
  shots.save("1_start");
  if (!log_in(ada, server.address, "ada") || !log_in(bob, server.address, "bob2")) {
    shots.save("1_login_failed");
    state.SkipWithError("log-in failed");
    return;
  }
  shots.save("2_logged_in");

  const QRect lounge(36, 205, 60, 20);
  for (Program* p : {&ada, &bob})
    if (!wait_until(*p, PATIENCE_MS,
                    [&](const QImage& s) { return count_if(s, lounge, is_text) > 30; })) {
      state.SkipWithError("no voice room");
      return;
    }
  for (Program* p : {&ada, &bob}) {
    p->click(65, 215);
    programs::pause(500);
  }
  const QRect share_column(170, 520, 26, 800 - 50 - 520);
  QRect share_button;
  if (!wait_until(ada, PATIENCE_MS, [&](const QImage& s) {
        share_button = first_cluster(s, share_column, is_grey_icon);
        return share_button.height() >= 8 && share_button.height() <= 30;
      })) {
    shots.save("3_no_share_button");
    state.SkipWithError("no share button");
    return;
  }
  shots.save("3_voice");
  if (measured == Measured::VoiceAtRest) {
    // Nobody talks and nothing is shared: each program with its microphone and speakers open.
    programs::pause(3000);
    const auto ada_was = tarvi_bench::thread_use(ada.pid()),
               bob_was = tarvi_bench::thread_use(bob.pid());
    const auto ada_ticks = thread_ticks(ada.pid()), bob_ticks = thread_ticks(bob.pid());
    const auto from = Clock::now();
    for (auto _ : state) {
      programs::pause(seconds * 1000);
      state.SetIterationTime(std::chrono::duration<double>(Clock::now() - from).count());
    }
    const double spent = std::chrono::duration<double>(Clock::now() - from).count();
    std::fprintf(stderr, "voice room at rest, processor: ada %s; bob %s\n",
                 busiest(ada_ticks, thread_ticks(ada.pid()), spent).c_str(),
                 busiest(bob_ticks, thread_ticks(bob.pid()), spent).c_str());
    put_voice_figures(state,
                      {tarvi_bench::used_between(ada_was, tarvi_bench::thread_use(ada.pid())),
                       tarvi_bench::used_between(bob_was, tarvi_bench::thread_use(bob.pid()))},
                      spent);
    return;
  }
  ada.click(share_button.center().x(), share_button.center().y());
  // The tiles of the dialog: the whole screen first, then the windows; the shared window is
  // the one whose tile is colourful (bob's window is not).
  std::optional<QRect> tile;
  wait_until(ada, PATIENCE_MS, [&](const QImage& s) {
    for (int row = 0; row < 2 && !tile; ++row)
      for (int column = 0; column < 3 && !tile; ++column) {
        if (row == 0 && column == 0)
          continue;
        const QRect t(220 + 250 * column, 128 + 220 * row, 242, 182);
        if (count_if(s, t.adjusted(10, 12, -22, -50), is_colourful) > 2000)
          tile = t;
      }
    return tile.has_value();
  });
  shots.save("4_dialog");
  if (!tile) {
    state.SkipWithError("the shared window is not in the share dialog");
    return;
  }
  ada.click(tile->center().x(), tile->center().y());
  if (!wait_until(ada, PATIENCE_MS,
                  [&](const QImage& s) { return count_if(s, *tile, is_accent) > 300; })) {
    state.SkipWithError("the shared window is not chosen");
    return;
  }
  ada.click(588, 679); // no sound
  programs::pause(500);
  shots.save("5_chosen");
  ada.click(949, 669); // Share
  const QRect member_rows(10, 232, 228, 60);
  if (!wait_until(bob, PATIENCE_MS,
                  [&](const QImage& s) { return count_if(s, member_rows, is_live_red) > 40; })) {
    shots.save("5_not_sharing");
    state.SkipWithError("bob does not see ada sharing");
    return;
  }
  bob.click(79, 246);
  bob.click(79, 276);
  // The picture shows in the stage; bob's window is made larger or smaller until the stage's
  // picture window, and the picture in it, are the shared window's size.
  std::optional<Placed> placed;
  for (int round = 0; round < 8; ++round) {
    const auto end = Clock::now() + std::chrono::milliseconds(round == 0 ? PATIENCE_MS : 5000);
    const std::optional<Placed> before = placed;
    while (Clock::now() < end && (!(placed = last_placed(bob.log())) || placed == before))
      programs::pause(200);
    if (!placed)
      break;
    if (placed->width == width && placed->height == height && placed->picture_width == width &&
        placed->picture_height == height)
      break;
    place(display, bob.window, bob.window.x, 0, bob.window.width + width - placed->width,
          bob.window.height + height - placed->height);
  }
  programs::pause(1000);
  shots.save("6_one_to_one");
  if (!placed || placed->picture_width != width || placed->picture_height != height) {
    shots.save("6_not_one_to_one");
    state.SkipWithError(placed ? QString("the stage shows the picture at %1 x %2")
                                     .arg(placed->picture_width)
                                     .arg(placed->picture_height)
                                     .toStdString()
                                     .c_str()
                               : "bob's stage shows no picture");
    return;
  }
  CounterProbe probe(display, bob.window.x + placed->x + placed->picture_x,
                     bob.window.y + placed->y + placed->picture_y, width, height);
  probe.start();
  programs::pause(5000);
  const auto from = Clock::now();
  const qsizetype log_from = bob.log().size();
  const qsizetype ada_log_from = ada.log().size();
  const pid_t server_pid = x_server_of(x->name().toStdString());
  const auto ada_before = thread_ticks(ada.pid()), bob_before = thread_ticks(bob.pid()),
             x_before = thread_ticks(server_pid);
  for (auto _ : state) {
    programs::pause(seconds * 1000);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - from).count());
  }
  const auto to = Clock::now();
  const double spent = std::chrono::duration<double>(to - from).count();
  const auto ada_after = thread_ticks(ada.pid()), bob_after = thread_ticks(bob.pid()),
             x_after = thread_ticks(server_pid);
  std::fprintf(stderr, "%dx%d processor: ada %s; bob %s; X server %s\n", width, height,
               busiest(ada_before, ada_after, spent).c_str(),
               busiest(bob_before, bob_after, spent).c_str(),
               busiest(x_before, x_after, spent).c_str());
  probe.stop();
  shots.save("8_end");
  put_figures(state, shared.painter().painted(), probe.shown(), from, to, probe.reads());
  state.counters["cpu_pct"] =
      cpu_pct(ada_before, ada_after, spent) + cpu_pct(bob_before, bob_after, spent);
  state.counters["x_cpu_pct"] = cpu_pct(x_before, x_after, spent);
  const auto lines = logged(bob.log().mid(log_from), "stage ");
  const auto sharing = logged(ada.log().mid(ada_log_from), "sharing ");
  std::string label = "bob: ";
  for (size_t i = 1; i < lines.size(); i += std::max<size_t>(1, lines.size() / 4))
    label += "[" + lines[i] + "] ";
  if (!sharing.empty())
    label += " ada: " + sharing[sharing.size() / 2];
  state.SetLabel(label);
}

// ---------------------------------------------------------------------------------------------
// tarvi's sessions without the programs: the share and watch sessions of both sides in this
// process, the picture window on a plain parent, which tells the programs' own cost (their Qt
// scenes) apart from the sessions'.

void BM_Pipeline(benchmark::State& state, int width, int height) {
  const int seconds = seconds_from_environment(30);
  const char* kbps_text = std::getenv("TARVI_G2G_PIPELINE_KBPS");
  const uint32_t bitrate = uint32_t(kbps_text ? std::atoi(kbps_text) : 20000) * 1000;
  auto x = tarvi_test::XDisplay::start(width, 2 * height);
  if (!x) {
    state.SkipWithError("no Xvfb");
    return;
  }
  const std::string display = x->name().toStdString();
  SharedWindow shared(display, 0, 0, width, height);
  auto sessions = SessionsWatch::start(display, shared.id(), width, height, height, bitrate);
  if (!sessions) {
    state.SkipWithError(sessions.error().text().c_str());
    return;
  }
  SessionsWatch& watch = **sessions;
  CounterProbe probe(display, 0, height, width, height);
  probe.start();
  watch.drain(Clock::now() + 5s);
  watch.statistics.clear();
  const auto from = Clock::now();
  const pid_t server_pid = x_server_of(display);
  const auto own_before = thread_ticks(getpid()), x_before = thread_ticks(server_pid);
  for (auto _ : state) {
    watch.drain(from + std::chrono::seconds(seconds));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - from).count());
  }
  const auto to = Clock::now();
  const double spent = std::chrono::duration<double>(to - from).count();
  const auto own_after = thread_ticks(getpid()), x_after = thread_ticks(server_pid);
  std::fprintf(stderr, "%dx%d processor: sessions %s; X server %s\n", width, height,
               busiest(own_before, own_after, spent).c_str(),
               busiest(x_before, x_after, spent).c_str());
  probe.stop();
  put_figures(state, shared.painter().painted(), probe.shown(), from, to, probe.reads());
  state.counters["cpu_pct"] = cpu_pct(own_before, own_after, spent);
  state.counters["x_cpu_pct"] = cpu_pct(x_before, x_after, spent);
  char label[128];
  std::snprintf(label, sizeof label, "bob: %.1f fps, %.0f ms", watch.mean_fps(),
                watch.mean_delay_ms());
  state.SetLabel(label);
  if (!watch.failed.empty())
    state.SkipWithError(("watching failed: " + watch.failed).c_str());
}

// ---------------------------------------------------------------------------------------------
// The plain pipeline of the same parts, in this process, on an X server of its own: the painted
// window on top, the picture window under it at 1:1, where the probe reads.

void BM_PlainPipeline(benchmark::State& state, int width, int height) {
  const int seconds = seconds_from_environment(30);
  const char* kbps_text = std::getenv("TARVI_G2G_PIPELINE_KBPS");
  auto x = tarvi_test::XDisplay::start(width, 2 * height);
  if (!x) {
    state.SkipWithError("no Xvfb");
    return;
  }
  const std::string display = x->name().toStdString();
  SharedWindow shared(display, 0, 0, width, height);
  PlainSettings settings;
  settings.display = display;
  settings.window = shared.id();
  settings.width = width;
  settings.height = height;
  settings.show_x = 0;
  settings.show_y = height;
  if (kbps_text)
    settings.kbps = uint32_t(std::clamp(std::atoi(kbps_text), 100, 1'000'000));
  if (const char* slices = std::getenv("TARVI_G2G_PLAIN_SLICES"))
    settings.slices = std::clamp(std::atoi(slices), 1, 16);
  settings.collect = std::getenv("TARVI_G2G_PLAIN_COLLECT") != nullptr;
  auto pipeline = PlainPipeline::start(settings);
  if (!pipeline) {
    state.SkipWithError(pipeline.error().text().c_str());
    return;
  }
  CounterProbe probe(display, 0, height, width, height);
  probe.start();
  programs::pause(5000);
  const auto from = Clock::now();
  const PlainCounts counts_before = (*pipeline)->counts();
  const pid_t server_pid = x_server_of(display);
  const auto own_before = thread_ticks(getpid()), x_before = thread_ticks(server_pid);
  for (auto _ : state) {
    programs::pause(seconds * 1000);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - from).count());
  }
  const auto to = Clock::now();
  const double spent = std::chrono::duration<double>(to - from).count();
  const auto own_after = thread_ticks(getpid()), x_after = thread_ticks(server_pid);
  std::fprintf(stderr, "%dx%d processor: plain pipeline %s; X server %s\n", width, height,
               busiest(own_before, own_after, spent).c_str(),
               busiest(x_before, x_after, spent).c_str());
  probe.stop();
  const PlainCounts counts = (*pipeline)->counts();
  const auto times = (*pipeline)->times();
  pipeline->reset();
  const Timeline painted = shared.painter().painted(), seen = probe.shown();
  put_figures(state, painted, seen, from, to, probe.reads());
  state.counters["cpu_pct"] = cpu_pct(own_before, own_after, spent);
  state.counters["x_cpu_pct"] = cpu_pct(x_before, x_after, spent);
  // Each hop's mean over the pictures shown, and how many pictures each stage passed on.
  const Hops hops = hops_of(times, painted, seen, from, to);
  for (size_t k = 0; k < std::size(Hops::NAMES); ++k)
    state.counters[std::string(Hops::NAMES[k]) + "_ms"] = hops.mean_ms[k];
  state.counters["hop_pictures"] = double(hops.pictures);
  auto per_second = [&](uint64_t PlainCounts::*n) {
    return double(counts.*n - counts_before.*n) / spent;
  };
  state.counters["captured_per_s"] = per_second(&PlainCounts::captured);
  state.counters["coded_per_s"] = per_second(&PlainCounts::coded);
  state.counters["decoded_per_s"] = per_second(&PlainCounts::decoded);
  state.counters["put_per_s"] = per_second(&PlainCounts::shown);
  state.counters["kbps"] = per_second(&PlainCounts::bytes) * 8 / 1000;
  const uint64_t calls = counts.calls - counts_before.calls;
  state.counters["x265_call_ms"] =
      calls ? ms(counts.call_time - counts_before.call_time) / double(calls) : 0;
  const uint64_t coded = counts.coded - counts_before.coded;
  state.counters["x265_held_back"] =
      coded ? double(counts.held_back - counts_before.held_back) / double(coded) : 0;
  char label[160];
  std::snprintf(label, sizeof label,
                "most: %s; replaced before coding %.1f/s, before showing %.1f/s; %llu pictures "
                "broken, %llu packets lost",
                hops.most(), per_second(&PlainCounts::replaced_before_coding),
                per_second(&PlainCounts::replaced_before_showing),
                static_cast<unsigned long long>(counts.broken - counts_before.broken),
                static_cast<unsigned long long>(counts.lost_packets));
  state.SetLabel(label);
}

void BM_WholePrograms(benchmark::State& state, int width, int height) {
  run_programs(state, width, height, Measured::Share);
}

// ---------------------------------------------------------------------------------------------
// The voice room at rest in the whole programs: both in the voice room, nobody talking, on the
// test sound server's null sink and its monitor (the default devices of scripts/test.d/
// pulseaudio.sh). Per program: process_pct, microphone_pct and speakers_pct in per cent of one
// core, exact from the scheduler, and the microphone's and speakers' wake-ups a second.
BENCHMARK_CAPTURE(run_programs, voice_at_rest, 1280, 720, Measured::VoiceAtRest)
    ->Name("programs/voice_at_rest")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// In turn at each size, so that the programs, the plain pipeline and tarvi's sessions share the
// machine's load: programs, plain, sessions at 720p, then at 1080p, TARVI_G2G_PAIRS times
// (default 1).
const bool registered = [] {
  const char* pairs_text = std::getenv("TARVI_G2G_PAIRS");
  const int pairs = pairs_text ? std::max(1, std::atoi(pairs_text)) : 1;
  for (int i = 0; i < pairs; ++i)
    for (auto [w, h] : {std::pair{1280, 720}, std::pair{1920, 1080}}) {
      const std::string size = std::to_string(w) + "x" + std::to_string(h);
      using Run = void (*)(benchmark::State&, int, int);
      for (auto [name, run] : {std::pair<const char*, Run>{"programs/", BM_WholePrograms},
                               {"plain/", BM_PlainPipeline},
                               {"sessions/", BM_Pipeline}})
        benchmark::RegisterBenchmark((name + size).c_str(),
                                     [w, h, run](benchmark::State& s) { run(s, w, h); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
    }
  return true;
}();

} // namespace
