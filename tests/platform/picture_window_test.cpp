// The picture window and GL drawing into it under main windows of the visuals a desktop gives:
// the screen's own, one chosen through GLX as Qt Quick's OpenGL rendering chooses it, and a
// 32-bit ARGB one. Each is drawn through shared memory and, on a server without it, through the
// window surface; what lands on the screen is read back.
#include "platform/src/window/gl_surface.h"
#include "platform/src/window/picture_window.h"
#include "tests/support/x_display.h"

#include <GLES3/gl3.h>
#include <gtest/gtest.h>
// Last: Xlib's macros (None, True, Bool …) clash with names in the headers above.
#include <GL/glx.h>

namespace {

using tarvi_test::XDisplay;

enum class ParentVisual { Screen, Glx, Argb };

const char* name_of(ParentVisual v) {
  switch (v) {
  case ParentVisual::Screen:
    return "the screen's visual";
  case ParentVisual::Glx:
    return "a GLX visual";
  case ParentVisual::Argb:
    return "a 32-bit ARGB visual";
  }
  return "";
}

// The visual GLX gives a double-buffered RGB window with depth and stencil buffers, as Qt Quick
// asks for its window; 0 when there is none.
xcb_visualid_t glx_visual(const QString& display) {
  Display* x = XOpenDisplay(display.toUtf8().constData());
  if (!x)
    return 0;
  const int wanted[] = {GLX_X_RENDERABLE,
                        True,
                        GLX_DRAWABLE_TYPE,
                        GLX_WINDOW_BIT,
                        GLX_RENDER_TYPE,
                        GLX_RGBA_BIT,
                        GLX_DOUBLEBUFFER,
                        True,
                        GLX_RED_SIZE,
                        8,
                        GLX_GREEN_SIZE,
                        8,
                        GLX_BLUE_SIZE,
                        8,
                        GLX_DEPTH_SIZE,
                        24,
                        GLX_STENCIL_SIZE,
                        8,
                        None};
  int count = 0;
  GLXFBConfig* configs = glXChooseFBConfig(x, DefaultScreen(x), wanted, &count);
  xcb_visualid_t found = 0;
  for (int i = 0; i < count && !found; ++i)
    if (XVisualInfo* info = glXGetVisualFromFBConfig(x, configs[i])) {
      if (info->depth == 24)
        found = static_cast<xcb_visualid_t>(info->visualid);
      XFree(info);
    }
  if (configs)
    XFree(configs);
  // Left open: closing a display that GLX used loses a block inside Mesa's driver, which the
  // leak checker would hold against this test.
  static std::vector<Display*> kept;
  kept.push_back(x);
  return found;
}

xcb_visualid_t argb_visual(xcb_screen_t* screen) {
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d))
    if (d.data->depth == 32)
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
        if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR)
          return v.data->visual_id;
  return 0;
}

class PictureWindowUnderParents : public ::testing::Test {
protected:
  void start(std::vector<std::string> server_arguments) {
    x = XDisplay::start(640, 480, server_arguments);
    ASSERT_TRUE(x) << "no Xvfb";
    x->use();
    c = xcb_connect(x->name().toUtf8().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  }
  void TearDown() override {
    if (c)
      xcb_disconnect(c);
  }

  // A mapped top-level window of the visual, as a main window of that kind would be.
  xcb_window_t make_parent(ParentVisual kind) {
    xcb_visualid_t visual = screen->root_visual;
    uint8_t depth = screen->root_depth;
    if (kind == ParentVisual::Glx)
      visual = glx_visual(x->name());
    if (kind == ParentVisual::Argb) {
      visual = argb_visual(screen);
      depth = 32;
    }
    if (visual == 0)
      return 0;
    const xcb_colormap_t colormap = xcb_generate_id(c);
    xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap, screen->root, visual);
    const xcb_window_t parent = xcb_generate_id(c);
    const uint32_t values[] = {0xff204060, 0, colormap};
    xcb_create_window(c, depth, parent, screen->root, 0, 0, 640, 480, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_COLORMAP, values);
    xcb_map_window(c, parent);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return parent;
  }

  // Draws a window of 160 × 120 at (40, 30) of `parent`: blue-grey with an orange top left
  // quarter, and tells what landed on the screen where each should be.
  void draw_and_check(xcb_window_t parent) {
    auto picture = tarvi::window::PictureWindow::create(parent);
    ASSERT_TRUE(picture) << picture.error().text();
    (*picture)->place(40, 30, 160, 120);
    auto surface = tarvi::window::GlSurface::open((*picture)->handle());
    ASSERT_TRUE(surface) << surface.error().text();
    const auto target = (*surface)->bind_target(160, 120);
    auto clear = [&](int r, int g, int b) {
      if (target.blue_first)
        std::swap(r, b);
      glClearColor(r / 255.0f, g / 255.0f, b / 255.0f, 1);
      glClear(GL_COLOR_BUFFER_BIT);
    };
    glViewport(0, 0, 160, 120);
    glDisable(GL_SCISSOR_TEST);
    clear(51, 102, 204);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, target.top_down ? 0 : 60, 80, 60); // GL counts rows from the bottom
    clear(230, 128, 26);
    glDisable(GL_SCISSOR_TEST);
    ASSERT_TRUE((*surface)->swap());

    auto expected = [](int col, int row) {
      return col < 80 && row < 60 ? qRgb(230, 128, 26) : qRgb(51, 102, 204);
    };
    int wrong = 0;
    QImage shown;
    for (int tries = 0; tries < 100; ++tries) {
      shown = x->grab();
      wrong = 0;
      for (int row = 0; row < 120; ++row)
        for (int col = 0; col < 160; ++col)
          wrong += (shown.pixel(40 + col, 30 + row) & 0xffffff) != (expected(col, row) & 0xffffff);
      if (wrong == 0)
        break;
      QThread::msleep(20);
    }
    EXPECT_EQ(wrong, 0) << "e.g. top left " << std::hex << shown.pixel(45, 35) << ", bottom right "
                        << shown.pixel(195, 145) << " with " << (*surface)->renderer();
    // The parent around the picture window is untouched.
    EXPECT_EQ(shown.pixel(20, 20) & 0xffffff, 0x204060u);
  }

  std::unique_ptr<XDisplay> x;
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
};

TEST_F(PictureWindowUnderParents, DrawsThroughSharedMemoryWhateverTheParentsVisual) {
  start({});
  // The fixture's point: GLX's choice is not a visual EGL has a configuration for.
  ASSERT_NE(glx_visual(x->name()), screen->root_visual);
  for (ParentVisual kind : {ParentVisual::Screen, ParentVisual::Glx, ParentVisual::Argb}) {
    SCOPED_TRACE(name_of(kind));
    const xcb_window_t parent = make_parent(kind);
    ASSERT_NE(parent, 0u) << "the server has no such visual";
    draw_and_check(parent);
    xcb_destroy_window(c, parent);
  }
}

TEST_F(PictureWindowUnderParents, DrawsThroughTheWindowSurfaceWithoutSharedMemory) {
  start({"-extension", "MIT-SHM"});
  for (ParentVisual kind : {ParentVisual::Screen, ParentVisual::Glx, ParentVisual::Argb}) {
    SCOPED_TRACE(name_of(kind));
    const xcb_window_t parent = make_parent(kind);
    ASSERT_NE(parent, 0u) << "the server has no such visual";
    draw_and_check(parent);
    xcb_destroy_window(c, parent);
  }
}

} // namespace
