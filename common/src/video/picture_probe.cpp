/*
 * Holds the one observer pointer that note_picture_step reads, null until set.
 */
#include "common/src/video/picture_probe.h"

namespace tarvi_common::video {

namespace detail {
std::atomic<PictureProbe> picture_probe{nullptr};
}

void set_picture_probe(PictureProbe probe) {
  detail::picture_probe.store(probe, std::memory_order_relaxed);
}

} // namespace tarvi_common::video
