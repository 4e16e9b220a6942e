/*
 * Answers a tile's request by reading the picture out of the share source model, scaled to fit
 * when a size is asked for.
 */
#include "client/src/app/source_pictures.h"

#include "client/src/window/window_state.h"

#include <QAbstractItemModel>

namespace tarvi_client::app {

SourcePictures::SourcePictures(const WindowState& state)
    : QQuickImageProvider(QQuickImageProvider::Image), state_(state) {}

QImage SourcePictures::requestImage(const QString& id, QSize* size, const QSize& requested_size) {
  QImage picture;
  bool ok = false;
  // Only the part before the first slash counts: "3/7" reads row 3. Text that is no number leaves
  // `ok` false.
  const int row = id.section(u'/', 0, 0).toInt(&ok);
  const QAbstractItemModel* rows = state_.share_sources_model();
  if (ok && rows && row >= 0 && row < rows->rowCount()) {
    const int role = rows->roleNames().key("picture", -1);
    if (role >= 0)
      picture = rows->data(rows->index(row, 0), role).value<QImage>();
  }
  if (!picture.isNull() && requested_size.isValid())
    picture = picture.scaled(requested_size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  if (size)
    *size = picture.size();
  return picture;
}

} // namespace tarvi_client::app
