#include "client/src/app/pump_events.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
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
  void end() {
    receiver.reset();
    apply = {};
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
      if (std::holds_alternative<EventReceiver::Closed>(polled))
        end();
      return;
    }
  }
};

// Holds the pump for as long as its parent lives. The waker holds it only weakly: a strong
// hold there would make a cycle (pump, receiver, waker, pump) that nothing breaks once the event
// loop has stopped and no pass sees the queue close.
class PumpOwner : public QObject {
public:
  PumpOwner(std::shared_ptr<Pump> pump, QObject* parent)
      : QObject(parent), pump_(std::move(pump)) {}
  ~PumpOwner() override { pump_->end(); }

private:
  std::shared_ptr<Pump> pump_;
};

} // namespace

void pump_events(EventReceiver receiver, std::function<void(Event)> apply, QObject* lifetime) {
  auto pump = std::make_shared<Pump>(std::move(receiver), std::move(apply));
  new PumpOwner(pump, lifetime ? lifetime : QCoreApplication::instance());
  pump->receiver.set_waker([weak = std::weak_ptr<Pump>(pump)] {
    if (auto pump = weak.lock())
      pump->wake();
  });
}

} // namespace tarvi_client::app
