/*
 * Takes decoded pictures through hand_over() and shows the latest one through present(), either by
 * writing the window's shared pixels or by drawing two textures with GL and swapping. Which way is
 * open depends on the surface: with a memory picture, hand_over() copies the planes and present()
 * tries the memory first, and GL uploads the copy only if it has to draw. Without one, the planes
 * go straight to the textures. The GL calls need the context that open() sets up, and draw() needs
 * a picture handed over before it.
 */
#include "screen/src/watch/present/gl_presenter.h"

#include "screen/src/watch/present/display_shader.h"
#include "screen/src/watch/present/memory_display.h"

#include <GLES3/gl3.h>
#include <algorithm>
#include <cstring>
#include <string>

namespace tarvi_screen::watch::present {

namespace {

// The caller owns the shader returned; a failed one is deleted here after its log is read. The log
// starts zeroed, so the message is a valid string even if the driver writes nothing, and a longer
// log is cut to fit.
tarvi::Result<GLuint> compile(GLenum stage, const char* text) {
  const GLuint shader = glCreateShader(stage);
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    glDeleteShader(shader);
    return tarvi::fail(std::string("the display shader doesn't compile: ") + log);
  }
  return shader;
}

// Calling this again on an existing texture replaces its storage under the same name. The new
// texels are undefined until an upload fills them. Setting the minifying filter is necessary: GL's
// default expects mipmaps, and a texture with level 0 alone would then count as incomplete.
void make_plane(GLuint& texture, GLenum format, GLsizei width, GLsizei height, GLint filter) {
  if (!texture)
    glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  const GLenum internal = format == GL_RED ? GL_R8 : GL_RG8;
  glTexImage2D(GL_TEXTURE_2D, 0, internal, width, height, 0, format, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// Fills the top left `width` by `height` texels and leaves the rest of the texture as it was. GL
// wants the row length in texels, so a chroma stride of 1920 bytes at 2 bytes a texel becomes 960;
// the stride must be a multiple of the texel size.
void upload(GLuint texture, GLenum format, GLsizei width, GLsizei height, const uint8_t* data,
            size_t stride, size_t bytes_per_texel) {
  glBindTexture(GL_TEXTURE_2D, texture);
  // GL's default alignment of 4 would take a packed luma row of 1366 bytes as 1368 and skew the
  // picture.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(stride / bytes_per_texel));
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_UNSIGNED_BYTE, data);
  // The row length is context state, so it is put back for uploads that expect packed rows.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

} // namespace

tarvi::Result<std::unique_ptr<GlPresenter>> GlPresenter::open(uint64_t window,
                                                              StageSharedHandle stage) {
  // From here an early return destroys `p`, whose destructor deletes whatever GL objects exist by
  // then, or does nothing if the surface was never opened.
  std::unique_ptr<GlPresenter> p(new GlPresenter);
  auto surface = tarvi::window::GlSurface::open(window);
  if (!surface)
    return std::unexpected(std::move(surface).error().context("making pictures for the window"));
  p->surface_ = std::move(*surface);
  p->stage_ = std::move(stage);
  GLint major = 0, minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  p->gather_ = major > 3 || (major == 3 && minor >= 1);
  const std::string vertex_text = display_vertex_shader(p->gather_);
  TRY(vertex, compile(GL_VERTEX_SHADER, vertex_text.c_str()));
  p->vertex_shader_ = vertex;
  glGenVertexArrays(1, &p->vertex_array_);
  // The 1:1 program now: a shader that doesn't build fails the opening, not a later picture.
  if (auto made = p->program_for(0); !made)
    return std::unexpected(made.error());
  return p;
}

// This body runs before the members are destroyed, so the surface is still there while the GL
// objects go. The context must be current on the calling thread.
GlPresenter::~GlPresenter() {
  if (!surface_)
    return;
  if (luma_)
    glDeleteTextures(1, &luma_);
  if (chroma_)
    glDeleteTextures(1, &chroma_);
  if (vertex_array_)
    glDeleteVertexArrays(1, &vertex_array_);
  for (GLuint program : programs_)
    if (program)
      glDeleteProgram(program);
  if (vertex_shader_)
    glDeleteShader(vertex_shader_);
}

tarvi::Result<uint32_t> GlPresenter::program_for(int32_t taps) {
  // The slot also decides the taps compiled in, so both always agree: 6 taps give slot 3 and a
  // shader with 6. The clamp keeps the index within the nine entries, 16 taps being slot 8.
  const size_t slot = static_cast<size_t>(std::clamp(taps, 0, 16) / 2);
  if (programs_[slot])
    return programs_[slot];
  const std::string text = display_fragment_shader(static_cast<int32_t>(slot) * 2, gather_);
  TRY(fragment, compile(GL_FRAGMENT_SHADER, text.c_str()));
  const GLuint program = glCreateProgram();
  glAttachShader(program, vertex_shader_);
  glAttachShader(program, fragment);
  glLinkProgram(program);
  // An attached shader is only marked here and goes away with its program. The vertex shader is
  // kept, because every program links it.
  glDeleteShader(fragment);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    glDeleteProgram(program);
    return tarvi::fail("the display shader doesn't link");
  }
  // Stored only once linked, so a failed build leaves the slot 0 and the next call tries again.
  programs_[slot] = program;
  return program;
}

namespace {

// Copies a plane's rows of `row_bytes` into `to`, packed.
void keep(std::vector<uint8_t>& to, const uint8_t* from, size_t stride, size_t row_bytes,
          size_t rows) {
  to.resize(row_bytes * rows);
  for (size_t r = 0; r < rows; ++r)
    std::memcpy(to.data() + r * row_bytes, from + r * stride, row_bytes);
}

} // namespace

tarvi::Result<> GlPresenter::hand_over(const DecodedFrame& f) {
  // The textures have the size of the picture's buffer, which can be larger than the picture; a
  // change of the picture's size alone keeps them.
  if (f.room_width != room_width_ || f.room_height != room_height_ || !luma_) {
    room_width_ = f.room_width;
    room_height_ = f.room_height;
    make_plane(luma_, GL_RED, static_cast<GLsizei>(room_width_), static_cast<GLsizei>(room_height_),
               GL_NEAREST);
    // Half sizes round up, so that an odd last column or row still has its chroma: 5 luma columns
    // need 3 chroma texels.
    make_plane(chroma_, GL_RG, static_cast<GLsizei>((room_width_ + 1) / 2),
               static_cast<GLsizei>((room_height_ + 1) / 2), GL_LINEAR);
  }
  width_ = f.width;
  height_ = f.height;
  // Setting the flags also marks that there is a picture: present() does nothing until then, and
  // constants() reads them unchecked.
  picture_flags_ = {f.full_range, f.bt709};
  if (surface_->has_memory_picture()) {
    // The frame lives only until the next decode; whether GL draws it is known at the showing.
    keep(kept_luma_, f.luma, f.luma_stride, f.width, f.height);
    keep(kept_chroma_, f.chroma, f.chroma_stride, size_t((f.width + 1) / 2) * 2,
         (f.height + 1) / 2);
    // Tells upload_kept() that the textures are behind the copy. Without a memory picture this
    // stays true, so upload_kept() never reads the empty copies.
    uploaded_ = false;
    return {};
  }
  upload(luma_, GL_RED, static_cast<GLsizei>(f.width), static_cast<GLsizei>(f.height), f.luma,
         f.luma_stride, 1);
  upload(chroma_, GL_RG, static_cast<GLsizei>((f.width + 1) / 2),
         static_cast<GLsizei>((f.height + 1) / 2), f.chroma, f.chroma_stride, 2);
  if (glGetError() != GL_NO_ERROR)
    return tarvi::fail("reading the picture");
  return {};
}

void GlPresenter::upload_kept() {
  if (uploaded_)
    return;
  upload(luma_, GL_RED, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_),
         kept_luma_.data(), width_, 1);
  upload(chroma_, GL_RG, static_cast<GLsizei>((width_ + 1) / 2),
         static_cast<GLsizei>((height_ + 1) / 2), kept_chroma_.data(), size_t((width_ + 1) / 2) * 2,
         2);
  uploaded_ = true;
}

// Returns a copy taken under the lock, so that position and sizes belong together and the lock
// isn't held during drawing.
StagePlacement GlPresenter::placement() const {
  std::lock_guard lock(stage_->lock);
  return stage_->placement;
}

ShowConstants GlPresenter::constants(const StagePlacement& at) const {
  const auto shown_w = static_cast<int32_t>(std::max<uint32_t>(at.picture_width, 1));
  const auto shown_h = static_cast<int32_t>(std::max<uint32_t>(at.picture_height, 1));
  return show_constants(width_, height_, room_width_, room_height_, shown_w, shown_h,
                        picture_flags_->first, picture_flags_->second);
}

tarvi::Result<> GlPresenter::draw() {
  const StagePlacement at = placement();
  upload_kept();
  if (glGetError() != GL_NO_ERROR)
    return tarvi::fail("reading the picture");
  const GLsizei window_width = static_cast<GLsizei>(std::max<uint32_t>(at.window_width, 1));
  const GLsizei window_height = static_cast<GLsizei>(std::max<uint32_t>(at.window_height, 1));
  const auto shown_w = static_cast<int32_t>(std::max<uint32_t>(at.picture_width, 1));
  const auto shown_h = static_cast<int32_t>(std::max<uint32_t>(at.picture_height, 1));
  const ShowConstants k = constants(at);
  // Fetched before the target is bound and cleared, so a shader that fails to build leaves the
  // target alone.
  TRY(program, program_for(k.taps));

  const auto target = surface_->bind_target(static_cast<uint32_t>(window_width),
                                            static_cast<uint32_t>(window_height));
  glViewport(0, 0, window_width, window_height);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glUseProgram(program);
  // A target that stores blue first gets the two rows exchanged: the shader's red output then
  // carries blue.
  const auto& red = target.blue_first ? k.blue : k.red;
  const auto& blue = target.blue_first ? k.red : k.blue;
  glUniform4fv(glGetUniformLocation(program, "red"), 1, red.data());
  glUniform4fv(glGetUniformLocation(program, "green"), 1, k.green.data());
  glUniform4fv(glGetUniformLocation(program, "blue"), 1, blue.data());
  glUniform1f(glGetUniformLocation(program, "flip"), target.top_down ? -1.0f : 1.0f);
  glUniform2fv(glGetUniformLocation(program, "size"), 1, k.size.data());
  // The gathering shader doesn't use `room`, so its location can be -1, which GL ignores without
  // an error.
  glUniform2fv(glGetUniformLocation(program, "room"), 1, k.room.data());
  glUniform2fv(glGetUniformLocation(program, "reach"), 1, k.reach.data());
  glUniform1f(glGetUniformLocation(program, "shift"), k.shift);
  glUniform1i(glGetUniformLocation(program, "luma"), 0);
  glUniform1i(glGetUniformLocation(program, "chroma"), 1);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, luma_);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, chroma_);
  // GL counts viewport rows from the bottom of its target.
  const int32_t row = target.top_down ? at.picture_y : window_height - (at.picture_y + shown_h);
  // The viewport is the picture's rectangle, so `at` spans just the picture. In a window 1080
  // high, a picture 800 high at y = 100 starts at row 1080 - 900 = 180 from the bottom; in a
  // top-down target it starts at row 100, and `flip` turns it over to match.
  glViewport(at.picture_x, row, shown_w, shown_h);
  glBindVertexArray(vertex_array_);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindVertexArray(0);
  return {};
}

// False means that GL should draw instead, while an error ends the showing. A picture must have
// been handed over, since the constants depend on its flags.
tarvi::Result<bool> GlPresenter::show_in_memory(const StagePlacement& at) {
  if (!surface_->has_memory_picture())
    return false;
  const Nv12Planes planes{kept_luma_.data(),
                          width_,
                          kept_chroma_.data(),
                          size_t((width_ + 1) / 2) * 2,
                          width_,
                          height_};
  const ShowConstants k = constants(at);
  if (!memory_display_fits(planes, k))
    return false;
  const uint32_t window_width = std::max<uint32_t>(at.window_width, 1);
  const uint32_t window_height = std::max<uint32_t>(at.window_height, 1);
  uint8_t* pixels = surface_->memory_picture(window_width, window_height);
  if (!pixels)
    return tarvi::fail("the X server can't share memory for a picture of this size");
  // About a million pixels a part: a 1080p picture in three, each a few milliseconds.
  if (!rows_)
    rows_ = std::make_unique<tarvi::platform::RowWorkers>(2, "show rows");
  const uint64_t area = uint64_t{window_width} * window_height;
  // The window's area counts, not the picture's, as the black around it is written too: 1280 × 720
  // is 921,600 pixels, giving 1 + 1 = 2 parts.
  const auto parts = static_cast<uint32_t>(std::min<uint64_t>(1 + area / 700'000, 3));
  const MemoryTarget target{
      pixels, size_t{window_width} * 4, window_width, window_height, at.picture_x, at.picture_y};
  // Each call writes only the rows from `first` up to `end` and just reads what it captures, so
  // parts with separate rows need no lock.
  rows_->run_rows(window_height, 1, parts, [&](uint32_t first, uint32_t end) {
    display_in_memory(planes, k, target, first, end);
  });
  TRY_VOID(surface_->put_memory_picture(window_width, window_height));
  return true;
}

tarvi::Result<> GlPresenter::present() {
  if (!picture_flags_)
    return {};
  auto shown = show_in_memory(placement());
  if (!shown)
    return std::unexpected(std::move(shown).error().context("showing the picture"));
  if (*shown)
    return {};
  TRY_VOID(draw());
  if (auto swapped = surface_->swap(); !swapped)
    return std::unexpected(std::move(swapped).error().context("showing the picture"));
  return {};
}

} // namespace tarvi_screen::watch::present
