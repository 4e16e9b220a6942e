#pragma once
// A shared-memory segment attached to the X server (MIT-SHM), into which the server writes
// images straight away; or, where the server lacks the extension, plain GetImage replies.
#include "platform/src/capture/x_connection.h"

#include <cstddef>
#include <cstdint>

namespace tarvi::capture {

class ShmImage {
public:
  explicit ShmImage(const XConnection& x);
  ShmImage(const ShmImage&) = delete;
  ShmImage& operator=(const ShmImage&) = delete;
  ~ShmImage();

  // Reads width × height texels at (x, y) of the drawable, 32 bits each (B, G, R, pad), rows
  // packed, into `out` (which must hold width × height × 4 bytes, pitch apart per row);
  // the pad byte becomes 255. Fails with the X error's code.
  Result<void> read(xcb_drawable_t drawable, int16_t x, int16_t y, uint16_t width, uint16_t height,
                    uint8_t* out, size_t pitch);

private:
  bool reserve(size_t bytes);
  void release();

  const XConnection& x_;
  bool has_shm_ = false;
  uint32_t segment_ = 0; // the server's id, 0 while none is attached
  int shmid_ = -1;
  uint8_t* memory_ = nullptr;
  size_t size_ = 0;
};

} // namespace tarvi::capture
