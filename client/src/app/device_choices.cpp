/*
 * Turns the audio devices the voice engine lists into the choices of the sound settings.
 * refresh_devices lists them on a thread of its own and queues the result to the UI thread, where
 * show_device_lists writes the names and the current entry to the window and keeps the identifiers
 * in App. Names and identifiers come from the same vectors, so entry i of the names, for i above
 * 0, belongs to identifier i - 1.
 */
#include "client/src/app/device_choices.h"

#include "client/src/voice/device_lists.h"
#include "platform/src/log.h"

#include <QCoreApplication>
#include <QVariantMap>
#include <algorithm>

namespace tarvi_client::app {

DeviceChoices device_choices(std::vector<DeviceInfo>& devices,
                             const std::optional<std::string>& chosen) {
  DeviceChoices choices;
  if (chosen) {
    auto found = std::find_if(devices.begin(), devices.end(),
                              [&](const DeviceInfo& d) { return d.id == *chosen; });
    if (found == devices.end()) {
      // The caller's vector grows, so that ids_of later yields an identifier for this entry too.
      // push_back may move the elements, hence the fresh iterator.
      devices.push_back({*chosen, "The one you chose (not connected)"});
      found = std::prev(devices.end());
    }
    // Entry 0 is taken by the system's choice: the third listed device has offset 2 and becomes
    // entry 3.
    choices.current = static_cast<int>(found - devices.begin()) + 1;
  }
  choices.names.append("The system's choice");
  for (const DeviceInfo& device : devices)
    choices.names.append(QString::fromStdString(device.name));
  return choices;
}

namespace {

QVariantMap as_property(const DeviceChoices& choices) {
  return {{"names", choices.names}, {"current", choices.current}};
}

std::vector<std::string> ids_of(const std::vector<DeviceInfo>& devices) {
  std::vector<std::string> ids;
  for (const DeviceInfo& device : devices)
    ids.push_back(device.id);
  return ids;
}

} // namespace

void show_device_lists(App& app, DeviceLists lists) {
  WindowState& w = app.window();
  w.write_microphones(
      as_property(device_choices(lists.microphones, app.settings.audio.microphone)));
  w.write_speakers(as_property(device_choices(lists.speakers, app.settings.audio.speakers)));
  w.write_keep_noise(app.settings.audio.keep_noise);
  // Taken after device_choices, which may have appended the chosen device; taken earlier, the
  // identifiers could be one short of the names.
  app.microphone_ids = ids_of(lists.microphones);
  app.speaker_ids = ids_of(lists.speakers);
}

void refresh_devices(const std::shared_ptr<AppCell>& app) {
  QCoreApplication* ui = QCoreApplication::instance();
  if (!ui)
    fatal("this is the window's thread");
  // Weak, so that a listing still under way doesn't keep the App alive.
  std::weak_ptr<AppCell> weak = app;
  // The result comes back to the UI thread; a window gone meanwhile drops it.
  auto thread = tarvi::platform::OwnedThread::start(
      "devices", DEVICE_LISTING_JOIN_LIMIT, [weak, ui](std::stop_token stop) {
        DeviceLists lists = voice::run_device_listing(*voice::pulse_backend());
        if (stop.stop_requested())
          return;
        QMetaObject::invokeMethod(
            ui,
            [weak, lists = std::move(lists)]() mutable {
              if (auto cell = weak.lock()) {
                auto borrowed = cell->borrow();
                show_device_lists(*borrowed, std::move(lists));
              }
            },
            Qt::QueuedConnection);
      });
  if (!thread)
    fatal("can't start a thread to list the audio devices");
  auto owned = std::make_shared<tarvi::platform::OwnedThread>(std::move(*thread));
  app->run([owned](App& a) { a.ui_threads.add(std::move(*owned)); });
}

} // namespace tarvi_client::app
