/*
 * Reads pictures from an X drawable into the caller's memory, making every texel opaque on the
 * way. read() prefers a shared segment that reserve() grows on demand and keeps between calls; if
 * there is none to be had, it asks for the picture in bands through the connection. Both paths
 * wait for the server's reply before copying. The XConnection is held by reference and must
 * outlive the object, since the destructor still sends a detach over it.
 */
#include "platform/src/capture/shm_image.h"

#include <cstring>
#include <fmt/format.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvi::capture {

namespace {

// Copies packed 32-bit texels, setting the unused top byte (alpha) to 255. Sixteen bytes at a
// time where the processor has them: a 1080p picture is two million texels, read on every
// capture.
void copy_opaque(const uint8_t* from, uint8_t* to, size_t texels) {
  size_t i = 0;
#if defined(__SSE2__)
  // On a little-endian machine the top byte of each 32-bit texel is the fourth in memory, after B,
  // G and R.
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  for (; i + 4 <= texels; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i * 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i * 4), _mm_or_si128(v, alpha));
  }
#endif
  // Takes what is left, or the whole row without SSE2: 1366 texels are 341 steps of four and 2
  // single ones. memcpy avoids assuming that the rows are aligned.
  for (; i < texels; ++i) {
    uint32_t t;
    std::memcpy(&t, from + i * 4, 4);
    t |= 0xFF000000u;
    std::memcpy(to + i * 4, &t, 4);
  }
}

} // namespace

ShmImage::ShmImage(const XConnection& x) : x_(x) {
  Reply<xcb_shm_query_version_reply_t> v(
      xcb_shm_query_version_reply(x.get(), xcb_shm_query_version(x.get()), nullptr));
  has_shm_ = v != nullptr;
}

ShmImage::~ShmImage() {
  release();
}

void ShmImage::release() {
  if (segment_) {
    xcb_shm_detach(x_.get(), segment_);
    // The detach must leave xcb's buffer, or the server would keep the segment mapped.
    xcb_flush(x_.get());
    segment_ = 0;
  }
  if (memory_)
    shmdt(memory_);
  memory_ = nullptr;
  size_ = 0;
}

bool ShmImage::reserve(size_t bytes) {
  // The segment is replaced only by a larger one: after 1920 × 1080 (8,294,400 bytes) a read of
  // 1280 × 720 uses the same memory.
  if (size_ >= bytes)
    return true;
  release();
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0)
    return false;
  void* p = shmat(id, nullptr, 0);
  // shmat reports failure as -1, not null; the segment is removed here since nobody is attached to
  // it.
  if (p == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  const uint32_t seg = xcb_generate_id(x_.get());
  // The last 0 attaches it writable, as the server must write pictures into it.
  xcb_generic_error_t* e =
      xcb_request_check(x_.get(), xcb_shm_attach_checked(x_.get(), seg, id, 0));
  // Marked for removal once attached on both sides: it goes away with the last detach.
  shmctl(id, IPC_RMID, nullptr);
  if (e) {
    std::free(e);
    shmdt(p);
    return false;
  }
  segment_ = seg;
  memory_ = static_cast<uint8_t*>(p);
  size_ = bytes;
  return true;
}

Result<void> ShmImage::read(xcb_drawable_t drawable, int16_t x, int16_t y, uint16_t width,
                            uint16_t height, uint8_t* out, size_t pitch) {
  xcb_connection_t* c = x_.get();
  const size_t row = size_t(width) * 4;
  if (has_shm_ && reserve(row * height)) {
    xcb_generic_error_t* e = nullptr;
    Reply<xcb_shm_get_image_reply_t> r(
        xcb_shm_get_image_reply(c,
                                xcb_shm_get_image(c, drawable, x, y, width, height, ~0u,
                                                  XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0),
                                &e));
    if (!r) {
      const int code = e ? e->error_code : 0;
      std::free(e);
      return fail(fmt::format("reading the picture failed (X error {})", code));
    }
    for (uint16_t i = 0; i < height; ++i)
      copy_opaque(memory_ + i * row, out + i * pitch, width);
    return {};
  }
  // Without shared memory, in bands that fit a request.
  const uint16_t band = uint16_t(std::max<size_t>(1, (4u << 20) / std::max<size_t>(row, 1)));
  for (uint16_t top = 0; top < height; top += band) {
    const uint16_t rows = std::min<uint16_t>(band, height - top);
    xcb_generic_error_t* e = nullptr;
    Reply<xcb_get_image_reply_t> r(
        xcb_get_image_reply(c,
                            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, x,
                                          int16_t(y + top), width, rows, ~0u),
                            &e));
    if (!r) {
      const int code = e ? e->error_code : 0;
      std::free(e);
      return fail(fmt::format("reading the picture failed (X error {})", code));
    }
    const uint8_t* data = xcb_get_image_data(r.get());
    // Checked before the copy, which would otherwise run past the end of the reply.
    if (size_t(xcb_get_image_data_length(r.get())) < row * rows)
      return fail("reading the picture failed (a short image)");
    for (uint16_t i = 0; i < rows; ++i)
      copy_opaque(data + i * row, out + (top + i) * pitch, width);
  }
  return {};
}

} // namespace tarvi::capture
