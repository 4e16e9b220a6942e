/*
 * Scales the share's working picture into one rendition's targets, making the scaler on first use
 * and keeping it for later calls.
 */
#include "screen/src/share/renditions/rendition_picture.h"

namespace tarvi_screen::share {

tarvi::Result<> prepare_rendition_picture(picture::SharePicture& picture,
                                          scale::ScaleTargets& targets) {
  if (!picture.scaler) {
    auto scaler = scale::make_scaler(picture.gpu);
    if (!scaler)
      return std::unexpected(std::move(scaler).error());
    picture.scaler.emplace(std::move(*scaler));
  }
  // A scaler made above stays even when this fails.
  if (!picture.texture)
    return tarvi::fail("nothing was captured yet");
  scale::scale_picture(*picture.scaler, picture.view, targets);
  return {};
}

} // namespace tarvi_screen::share
