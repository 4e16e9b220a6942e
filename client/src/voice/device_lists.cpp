#include "client/src/voice/device_lists.h"

#include "platform/src/log.h"

#include <QCoreApplication>
#include <thread>

namespace tarvi_client::voice {

std::vector<app::DeviceInfo> list_audio_devices(AudioBackend& backend, bool input) {
  auto devices = backend.devices();
  if (!devices) {
    tarvi::log::target("tarvi_client::voice")
        ->warn("can't look for devices: {}", devices.error().text());
    return {};
  }
  std::vector<app::DeviceInfo> out;
  for (const auto& d : *devices)
    if (d.input == input && !d.name.empty() && !d.description.empty())
      out.push_back(
          app::DeviceInfo{std::string(tarvi::audio::HOST_NAME) + ":" + d.name, d.description});
  return out;
}

app::DeviceLists run_device_listing(AudioBackend& backend) {
  app::DeviceLists lists;
  lists.microphones = list_audio_devices(backend, true);
  lists.speakers = list_audio_devices(backend, false);
  return lists;
}

} // namespace tarvi_client::voice

namespace tarvi_client::app {

void refresh_devices(const std::shared_ptr<AppCell>& app) {
  QCoreApplication* ui = QCoreApplication::instance();
  if (!ui)
    fatal("this is the window's thread");
  std::weak_ptr<AppCell> weak = app;
  try {
    // The result comes back to the UI thread; a window gone meanwhile drops it.
    std::thread([weak, ui] {
      DeviceLists lists = voice::run_device_listing(*voice::pulse_backend());
      QMetaObject::invokeMethod(
          ui,
          [weak, lists = std::move(lists)]() mutable {
            if (auto cell = weak.lock()) {
              auto borrowed = cell->borrow();
              show_device_lists(*borrowed, std::move(lists));
            }
          },
          Qt::QueuedConnection);
    }).detach();
  } catch (const std::system_error&) {
    fatal("can't start a thread to list the audio devices");
  }
}

} // namespace tarvi_client::app
