#pragma once
// Which queued pictures could still be decoded once complete.
#include "common/src/video/picture_queue.h"

#include <cstdint>
#include <vector>

namespace tarvi_screen::watch::reception {

// Whether picture `reference` was handed to the decoder, by the queue's history.
bool was_decoded(const tarvi_common::video::PictureQueue& q, uint32_t reference);
// Whether `number` lies after the picture given up on (or nothing was given up).
bool after_given_up(const tarvi_common::video::PictureQueue& q, uint32_t number);

// One flag per queued picture, oldest first: a key picture, a picture whose reference was
// decoded or is an earlier usable picture of the queue, or a placeholder after usable ones,
// and in each case not at or below the picture given up on unless already complete.
std::vector<bool> usable_pictures(const tarvi_common::video::PictureQueue& q);

} // namespace tarvi_screen::watch::reception
