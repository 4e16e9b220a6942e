/*
 * Pairs the time a counter value was painted with the time it was read back from the screen, and
 * turns the pairs into benchmark figures. SharedWindow starts the painter, whose timeline is one
 * side; CounterProbe's own thread polls the screen over its own X connection and appends to the
 * other. latencies joins the two through first_seen, and put_figures writes the result into the
 * benchmark state. Both sides use the same steady clock, so their times can be subtracted. The
 * last functions read processor time by thread name and find an X server's process.
 */
#include "bench/g2g_probe.h"

#include "bench/proc_stat.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <unistd.h>

namespace tarvi_bench::g2g {

using namespace std::chrono_literals;
namespace counter = tarvi_test::counter;

// Text that is not a number counts as 0 and is raised to 1, so `fallback` serves only when the
// variable is unset.
int seconds_from_environment(int fallback) {
  const char* text = std::getenv("TARVI_G2G_SECONDS");
  return text ? std::max(1, std::atoi(text)) : fallback;
}

// The server handles one connection's requests in order, so once this reply is here, everything
// sent earlier on `c` has been carried out.
void round_trip(xcb_connection_t* c) {
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

std::optional<uint32_t> read_counter(const uint8_t* top, const uint8_t* under,
                                     const counter::Geometry& g) {
  // Sum of the three colour bytes, 0 to 765; the fourth byte is left out.
  auto level = [](const uint8_t* p, int x) {
    const uint8_t* q = p + size_t(x) * 4;
    return q[0] + q[1] + q[2];
  };
  uint32_t v = 0;
  for (int i = 0; i < counter::BITS; ++i) {
    // The middle of block i, as far as possible from its neighbours: with blocks 8 wide, block 2
    // is sampled at x = 20.
    const int cx = i * g.block_width + g.block_width / 2;
    const int a = level(top, cx), b = level(under, cx);
    // A one needs a bright texel above (sum over 510) and a dark one beneath (under 240), a zero
    // the reverse. Both can't hold at once, so `one == zero` means neither did: 600 over 300
    // spoils the whole read rather than giving a wrong bit.
    const bool one = a > 3 * 170 && b < 3 * 80, zero = a < 3 * 80 && b > 3 * 170;
    if (one == zero)
      return std::nullopt;
    // The leftmost block is the highest bit: one, zero, one reads as 5.
    v = v << 1 | uint32_t(one);
  }
  return v;
}

// ---------------------------------------------------------------------------------------------

CounterProbe::CounterProbe(const std::string& display, int x, int y, int width, int height)
    : x_(x), y_(y), geometry_(counter::geometry(0, width, height)) {
  c_ = xcb_connect(display.c_str(), nullptr);
  root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
}

// The reader thread uses c_, so it has to be joined before the connection closes.
CounterProbe::~CounterProbe() {
  stop();
  xcb_disconnect(c_);
}

void CounterProbe::start() {
  reader_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "probe");
    std::optional<uint32_t> last;
    while (!stop_) {
      const auto value = read();
      // Taken after the replies are in, so a recorded time is never earlier than the read that
      // showed the value.
      const auto now = Clock::now();
      ++reads_;
      // An unreadable picture leaves `last` alone, so 7, none, 7 makes a single entry. Entries are
      // appended in time order, which first_seen relies on for its binary search.
      if (value && value != last) {
        std::lock_guard lock(mutex_);
        shown_.emplace_back(*value, now);
        last = value;
      }
      // The pause counts from the end of the read, so a slow server is polled less often instead
      // of being caught up with.
      std::this_thread::sleep_until(now + 250us);
    }
  });
}

// May be called again, as the destructor does after an explicit stop. stop_ is not cleared, so a
// probe runs once.
void CounterProbe::stop() {
  stop_ = true;
  if (reader_.joinable())
    reader_.join();
}

// Hands out a copy under the lock, since the reader may still be appending.
Timeline CounterProbe::shown() {
  std::lock_guard lock(mutex_);
  return shown_;
}

std::optional<uint32_t> CounterProbe::read() {
  const int w = counter::BITS * geometry_.block_width;
  auto row = [&](int y) {
    return xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, int16_t(x_), int16_t(y_ + y),
                         uint16_t(w), 1, ~0u);
  };
  // Both requests go out before either reply is awaited, which saves a round trip and keeps the
  // two rows close together in time; a new picture between them would mix two counters.
  const auto top_cookie = row(geometry_.block_height / 2);
  const auto under_cookie = row(geometry_.block_height + geometry_.block_height / 2);
  auto* top = xcb_get_image_reply(c_, top_cookie, nullptr);
  auto* under = xcb_get_image_reply(c_, under_cookie, nullptr);
  std::optional<uint32_t> value;
  // A failed request gives a null reply, and a short one would let read_counter run past its end;
  // both count as no value.
  if (top && under && xcb_get_image_data_length(top) >= w * 4 &&
      xcb_get_image_data_length(under) >= w * 4)
    value = read_counter(xcb_get_image_data(top), xcb_get_image_data(under), geometry_);
  std::free(top);
  std::free(under);
  return value;
}

// ---------------------------------------------------------------------------------------------

SharedWindow::SharedWindow(const std::string& display, int x, int y, int width, int height) {
  c_ = xcb_connect(display.c_str(), nullptr);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  window_ = xcb_generate_id(c_);
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, int16_t(x), int16_t(y),
                    uint16_t(width), uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, 0, nullptr);
  const char title[] = "Counter";
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      sizeof title - 1, title);
  xcb_map_window(c_, window_);
  // The window must exist on the server before its id is handed to other connections.
  round_trip(c_);
  painter_ = std::make_unique<counter::CounterPainter>(c_, window_, screen->root_depth, width,
                                                       height, 59.9, true);
  painter_->start();
}

// The painter draws through c_, so it goes before the connection.
SharedWindow::~SharedWindow() {
  painter_.reset();
  xcb_disconnect(c_);
}

// ---------------------------------------------------------------------------------------------

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Sorts its own copy and takes the element at p times the size, rounded down: 0.5 of four values
// gives the third smallest. p = 0 gives the minimum, p = 1 is held to the last element, and an
// empty list gives 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty())
    return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

std::optional<Clock::time_point> first_seen(const Timeline& seen, uint32_t value,
                                            Clock::time_point at) {
  // `seen` must be in time order. The 2 s limit also matters for correctness: callers compare the
  // low 16 bits, which repeat after 65536 pictures, about 18 minutes at 59.9 a second.
  auto i = std::lower_bound(seen.begin(), seen.end(), at,
                            [](const auto& s, Clock::time_point t) { return s.second < t; });
  for (; i != seen.end() && i->second < at + 2s; ++i)
    if (i->first == value)
      return i->second;
  return std::nullopt;
}

Latencies latencies(const Timeline& painted, const Timeline& seen, Clock::time_point from,
                    Clock::time_point to) {
  Latencies out;
  for (const auto& [n, at] : painted) {
    if (at < from || at > to - 500ms)
      continue;
    ++out.considered;
    // The screen is searched for the low 16 bits, so painted number 65541 is looked up as 5.
    if (auto s = first_seen(seen, n & 0xffff, at))
      out.ms.push_back(ms(*s - at));
    else
      ++out.never;
  }
  return out;
}

void put_figures(benchmark::State& state, const Timeline& painted, const Timeline& seen,
                 Clock::time_point from, Clock::time_point to, uint64_t reads) {
  const Latencies l = latencies(painted, seen, from, to);
  // The same shortened span in which latencies accepts paintings, so that shown_per_s divides like
  // by like.
  const double seconds = std::chrono::duration<double>(to - 500ms - from).count();
  state.counters["p50_ms"] = percentile(l.ms, 0.50);
  state.counters["p95_ms"] = percentile(l.ms, 0.95);
  // With nothing painted in the span this says 100, so an empty run does not pass for a perfect
  // one.
  state.counters["never_pct"] = l.considered ? 100.0 * double(l.never) / double(l.considered) : 100;
  state.counters["shown_per_s"] = double(l.ms.size()) / seconds;
  state.counters["painted"] = double(l.considered);
  state.counters["reads_per_s"] = double(reads) / std::chrono::duration<double>(to - from).count();
  state.counters["load"] = load_average();
}

double load_average() {
  // Qualified, because the plain name would find this function and call itself.
  return tarvi_bench::load_average();
}

ThreadTicks thread_ticks(pid_t pid) {
  ThreadTicks out;
  for (tarvi_bench::TaskTime& t : tarvi_bench::task_times(pid)) {
    // Threads of a pool are numbered; they count under one name.
    std::erase_if(t.name, [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    // Adds rather than assigns: "pool-1" with 30 ticks and "pool-2" with 20 become "pool-" with
    // 50.
    out[t.name] += t.user_ticks + t.system_ticks;
  }
  return out;
}

double cpu_pct(const ThreadTicks& before, const ThreadTicks& after, double seconds) {
  double total = 0;
  for (const auto& [name, ticks] : after) {
    const auto b = before.find(name);
    // A name's sum can fall when one of its threads ends; the min makes that 0 instead of an
    // unsigned wrap-around. A name new in `after` counts in full. At 100 ticks a second, 300 ticks
    // over 2 s are 150 %.
    total += double(ticks - (b == before.end() ? 0 : std::min(b->second, ticks)));
  }
  return 100.0 * total / double(sysconf(_SC_CLK_TCK)) / seconds;
}

std::string busiest(const ThreadTicks& before, const ThreadTicks& after, double seconds) {
  std::vector<std::pair<double, std::string>> used;
  double total = 0;
  for (const auto& [name, ticks] : after) {
    const auto b = before.find(name);
    const uint64_t was = b == before.end() ? 0 : std::min(b->second, ticks);
    const double pct = 100.0 * double(ticks - was) / double(sysconf(_SC_CLK_TCK)) / seconds;
    total += pct;
    used.emplace_back(pct, name);
  }
  // Reverse iterators put the largest share first. Up to six names are listed, while the total in
  // front covers all of them.
  std::sort(used.rbegin(), used.rend());
  std::string text = std::to_string(int(total)) + "% (";
  for (size_t i = 0; i < std::min<size_t>(used.size(), 6); ++i)
    text += (i ? ", " : "") + used[i].second + " " + std::to_string(int(used[i].first));
  return text + ")";
}

pid_t x_server_of(const std::string& display) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename();
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return std::isdigit(c); }))
      continue;
    std::ifstream in(entry.path() / "cmdline");
    std::string program, first;
    // Arguments in cmdline end in a zero byte, so these two reads give the program and its first
    // argument. A process that has ended meanwhile leaves both empty and doesn't match.
    std::getline(in, program, '\0');
    std::getline(in, first, '\0');
    // The display has to be the first argument; one given after other options isn't matched.
    if (program.ends_with("Xvfb") && first == display)
      return pid_t(std::stoi(pid));
  }
  return 0;
}

} // namespace tarvi_bench::g2g
