#pragma once
// The small pictures of the share dialog's tiles, handed to the QML image element as they are
// (no copy through text). A tile asks for "image://share_source/ROW/SERIAL": ROW is its row of
// the window's `share_sources`, SERIAL counts the pictures that row has had, so that each new
// picture is a new address and is never taken from a cache.
#include <QQuickImageProvider>

namespace tarvi_client::app {

class WindowState;

class SourcePictures final : public QQuickImageProvider {
public:
  explicit SourcePictures(const WindowState& state);

  static QString provider_id() { return QStringLiteral("share_source"); }

  // Runs on the UI thread: the tiles load their pictures synchronously, and the rows are the
  // UI thread's. An address whose row has no picture gives an empty image.
  QImage requestImage(const QString& id, QSize* size, const QSize& requested_size) override;

private:
  const WindowState& state_;
};

} // namespace tarvi_client::app
