#include "client/src/app/pump_events.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <memory>

namespace tarvi_client::app {
namespace {

struct Pump : std::enable_shared_from_this<Pump> {
  EventReceiver receiver;
  std::function<void(Event)> apply;
  // Set while a pass is posted and has not started, so that a burst of sends posts one pass.
  std::atomic<bool> posted{false};

  Pump(EventReceiver r, std::function<void(Event)> a)
      : receiver(std::move(r)), apply(std::move(a)) {}

  // Runs on the sending thread.
  void wake() {
    if (posted.exchange(true))
      return;
    auto* app = QCoreApplication::instance();
    if (!app)
      return;
    QMetaObject::invokeMethod(
        app, [self = shared_from_this()] { self->pass(); }, Qt::QueuedConnection);
  }

  // Runs on the UI thread.
  void pass() {
    // Cleared first: a send during the pass posts the next one, so none is missed.
    posted = false;
    for (;;) {
      auto polled = receiver.try_receive();
      if (auto* event = std::get_if<0>(&polled)) {
        if (apply)
          apply(std::move(*event));
        continue;
      }
      if (std::holds_alternative<EventReceiver::Closed>(polled)) {
        // Releasing the receiver drops the waker, which is what keeps this pump alive.
        auto keep = shared_from_this();
        receiver.reset();
        apply = {};
      }
      return;
    }
  }
};

} // namespace

void pump_events(EventReceiver receiver, std::function<void(Event)> apply) {
  auto pump = std::make_shared<Pump>(std::move(receiver), std::move(apply));
  pump->receiver.set_waker([pump] { pump->wake(); });
}

} // namespace tarvi_client::app
