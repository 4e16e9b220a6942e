/*
 * Fills the dialog's rows in two steps: the full list first, then pictures one at a time. Both
 * rest on row i standing for `app.sources[i]`, which is how a picture finds its row. A new list
 * replaces rows and sources together.
 */
#include "client/src/app/share_sources.h"

#include <QImage>
#include <algorithm>
#include <cstring>

namespace tarvi_client::app {

bool wants_source_updates(const App& app, uint32_t generation) {
  return generation == app.source_generation && app.window().share_dialog_open();
}

void show_source_list(App& app, std::vector<tarvi_screen::sources::SourceEntry> sources) {
  std::vector<rooms::ShareSourceItem> rows;
  int chosen = 0;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    rows.push_back({QString::fromStdString(sources[i].name),
                    QString::fromStdString(sources[i].detail), QVariant()});
    if (app.sharing && app.sharing->source == sources[i].source && chosen == 0)
      chosen = static_cast<int>(i);
  }
  WindowState& w = app.window();
  w.share_sources()->replace_all(std::move(rows));
  w.write_chosen_source(chosen);
  w.write_looking_for_sources(false);
  app.sources = std::move(sources);
}

void show_source_picture(App& app, const tarvi_screen::capture::CaptureSource& source,
                         std::span<const uint8_t> pixels, uint32_t width, uint32_t height) {
  auto found =
      std::find_if(app.sources.begin(), app.sources.end(),
                   [&](const tarvi_screen::sources::SourceEntry& s) { return s.source == source; });
  const std::size_t row = static_cast<std::size_t>(found - app.sources.begin());
  rooms::ShareSourceListModel& rows = *app.window().share_sources();
  // Closing the dialog empties the model but leaves `app.sources` filled, so a source can be found
  // there and still have no row.
  if (found == app.sources.end() || row >= rows.count())
    return;
  // A 320 × 180 picture must bring exactly 230400 bytes.
  const uint64_t bytes = uint64_t{width} * height * 4;
  if (width == 0 || height == 0 || width > 16384 || height > 16384 || pixels.size() != bytes)
    return;
  QImage picture(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGBA8888);
  if (picture.isNull())
    return;
  for (uint32_t y = 0; y < height; ++y)
    std::memcpy(picture.scanLine(static_cast<int>(y)), pixels.data() + std::size_t{y} * width * 4,
                std::size_t{width} * 4);
  rooms::ShareSourceItem item = rows.row(row);
  item.picture = picture;
  rows.set_row(row, std::move(item));
}

} // namespace tarvi_client::app
