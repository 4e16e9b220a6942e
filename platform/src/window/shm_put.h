#pragma once
// Puts whole pictures into an X11 window through shared memory (MIT-SHM), on a display
// connection of its own: the picture is written into the segment, and the server copies it from
// there without it crossing the socket. For GL drawn by a software renderer, whose own buffer
// swap sends every picture over the socket.
#include "platform/src/error.h"

#include <cstdint>
#include <memory>

struct xcb_connection_t;

namespace tarvi::window {

class ShmPut {
public:
  // Fails when the server has no MIT-SHM (or isn't local) or when the window's pixels aren't
  // 32-bit blue, green, red, spare in memory order.
  static Result<std::unique_ptr<ShmPut>> open(uint64_t window);
  ~ShmPut();
  ShmPut(const ShmPut&) = delete;
  ShmPut& operator=(const ShmPut&) = delete;

  // Room for a width × height picture, rows from the top, 4 bytes a pixel, packed; the server
  // is done with the one put before. nullptr when no segment can be had.
  uint8_t* picture(uint32_t width, uint32_t height);
  // Puts the picture at the window's top left.
  Result<> put(uint32_t width, uint32_t height);

private:
  ShmPut() = default;
  void release();
  xcb_connection_t* c_ = nullptr;
  uint32_t window_ = 0;
  uint32_t gc_ = 0;
  uint8_t depth_ = 0;
  uint32_t segment_ = 0;
  uint8_t* memory_ = nullptr;
  size_t size_ = 0;
  uint8_t completion_ = 0; // the event that tells a put was done
  bool pending_ = false;   // a put the server may still be reading
};

} // namespace tarvi::window
