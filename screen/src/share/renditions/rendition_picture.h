#pragma once
// A rendition's own picture: the share's working picture scaled into the rendition's targets.
#include "screen/src/picture/share_picture.h"
#include "screen/src/scale/scaler.h"

namespace tarvi_screen::share {

// Makes the share's scaler when it has none; fails with "nothing was captured yet" before the
// first working picture.
tarvi::Result<> prepare_rendition_picture(picture::SharePicture& picture,
                                          scale::ScaleTargets& targets);

} // namespace tarvi_screen::share
