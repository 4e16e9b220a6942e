#pragma once
// One sharing pass of the thread "share": it runs while the settings stay, somebody watches
// and the source exists. It captures the source into a working picture, gives every viewer a
// rendition, gets each rendition an encoder (spares first, else from the thread "encoders"),
// codes and sends each rendition's picture when it is due, reports statistics twice a second
// and sleeps on the audience's wake event in between.
#include "screen/src/share/share_worker.h"

namespace tarvi_screen::share {

// How long the loop waits for the thread "encoders" when it must have every answer (after a
// change of the picture size), and how long any request may stay unanswered: an opening that
// hangs then fails its rendition's quality instead of holding the share.
inline constexpr std::chrono::seconds ENCODER_ANSWER_LIMIT{5};

PassResult run_share(const ShareRecord& record, const ShareSettings& settings);

} // namespace tarvi_screen::share
