#include "client/src/app/ui_setup.h"

#include "client/src/app/accessible_items.h"
#include "client/src/app/source_pictures.h"

#include <QQmlEngine>
#include <QQuickStyle>

namespace tarvi_client::app {

void prepare_ui() {
  // The stock controls are dressed in the dark palette by the QML itself; only the Basic
  // style leaves every part of them to be dressed (Fusion draws its own bevels).
  QQuickStyle::setStyle(QStringLiteral("Basic"));
  install_accessible_items();
}

void add_source_pictures(QQmlEngine& engine, const WindowState& state) {
  // The engine owns the provider and drops it with itself.
  engine.addImageProvider(SourcePictures::provider_id(), new SourcePictures(state));
}

} // namespace tarvi_client::app
