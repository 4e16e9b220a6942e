// What drawing one decoded 1080p picture costs: the GL display filter into a picture window on
// a private X server (Mesa's software renderer there), with and without the swap that shows it,
// shown 1:1 and shrunk to 1600 × 900; and the CPU reference of the same arithmetic.
#include "platform/src/window/picture_window.h"
#include "screen/src/watch/present/gl_presenter.h"
#include "tests/screen/display_reference.h"
#include "tests/support/x_display.h"

#include <GLES3/gl3.h>
#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <xcb/xcb.h>

namespace {

using namespace tarvi_screen::watch;

// Processor time of the whole process (the renderer's threads too), in ms.
double process_cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + double(u.ru_utime.tv_usec) +
          double(u.ru_stime.tv_usec)) /
         1e3;
}

struct Scene {
  Scene() {
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
      app = std::make_unique<QCoreApplication>(argc, argv);
    x = tarvi_test::XDisplay::start(1920, 1080);
    setenv("DISPLAY", x->name().toUtf8().constData(), 1);
    c = xcb_connect(x->name().toUtf8().constData(), nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    parent = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, parent, screen->root, 0, 0, 1920, 1080, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(c, parent);
    xcb_flush(c);
    picture = tarvi_test::test_picture(1920, 1080, false);
  }
  ~Scene() { xcb_disconnect(c); }

  std::unique_ptr<QCoreApplication> app;
  std::unique_ptr<tarvi_test::XDisplay> x;
  xcb_connection_t* c = nullptr;
  xcb_window_t parent = 0;
  tarvi_test::Nv12 picture;
};

Scene& scene() {
  static Scene s;
  return s;
}

void gl(benchmark::State& state, int shown_w, int shown_h, bool swap) {
  Scene& s = scene();
  auto window = tarvi::window::PictureWindow::create(s.parent);
  if (!window) {
    state.SkipWithError(window.error().text().c_str());
    return;
  }
  (*window)->place(0, 0, shown_w, shown_h);
  auto stage = std::make_shared<StageShared>();
  stage->placement = {
      true, 0, 0, uint32_t(shown_w), uint32_t(shown_h), uint32_t(shown_w), uint32_t(shown_h)};
  auto presenter = present::GlPresenter::open((*window)->handle(), stage);
  if (!presenter) {
    state.SkipWithError(presenter.error().text().c_str());
    return;
  }
  DecodedFrame f;
  f.width = f.room_width = 1920;
  f.height = f.room_height = 1080;
  f.luma = s.picture.luma.data();
  f.luma_stride = 1920;
  f.chroma = s.picture.chroma.data();
  f.chroma_stride = 1920;
  const double cpu_start = process_cpu_ms();
  for (auto _ : state) {
    (void)(*presenter)->hand_over(f);
    if (swap)
      (void)(*presenter)->present();
    else
      (void)(*presenter)->draw();
    glFinish();
  }
  // The software renderer draws on threads of its own: what a picture costs on all of them.
  state.counters["all_threads_cpu_ms"] =
      (process_cpu_ms() - cpu_start) / double(std::max<int64_t>(state.iterations(), 1));
}

void BM_GlShownOneToOne(benchmark::State& state) {
  gl(state, 1920, 1080, true);
}
void BM_GlShrunkTo900(benchmark::State& state) {
  gl(state, 1600, 900, true);
}
void BM_GlDrawOnlyOneToOne(benchmark::State& state) {
  gl(state, 1920, 1080, false);
}

void BM_CpuReference(benchmark::State& state) {
  const auto& p = scene().picture;
  const int w = int(state.range(0)), h = int(state.range(1));
  for (auto _ : state)
    benchmark::DoNotOptimize(tarvi_test::reference_display(p, w, h, false, true));
}

} // namespace

BENCHMARK(BM_GlShownOneToOne)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GlShrunkTo900)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GlDrawOnlyOneToOne)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CpuReference)->Args({1920, 1080})->Args({1600, 900})->Unit(benchmark::kMillisecond);
