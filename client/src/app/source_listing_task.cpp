#include "client/src/app/source_listing_task.h"

// GCC 12 takes the moves of the queue's variant for reads of uninitialised members.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "client/src/app/share_sources.h"
#include "client/src/core/queue.h"
#include "screen/src/sources/source_listing.h"

#include <QCoreApplication>
#include <QPointer>

namespace tarvi_client::app {

namespace {

using tarvi_screen::sources::SourceMessage;
using SourceReceiver = Receiver<SourceMessage>;

// The UI side of one listing. Its owner (below) holds it until it stops or the application
// object goes; the queue's waker holds it only weakly, since a strong hold there makes a cycle
// (task, receiver, waker, task) that nothing breaks once the event loop has stopped.
struct ListingTask : std::enable_shared_from_this<ListingTask> {
  std::weak_ptr<AppCell> cell;
  uint32_t generation = 0;
  std::optional<SourceReceiver> receiver;
  std::stop_source worker; // of the listing thread, which App owns
  QPointer<QObject> owner;

  void stop() {
    worker.request_stop();
    receiver.reset();
    if (owner)
      owner->deleteLater();
    owner = nullptr;
  }

  // On the UI thread: everything queued so far.
  void drain() {
    if (!receiver)
      return;
    auto app_cell = cell.lock();
    if (!app_cell || app_cell->busy()) {
      if (!app_cell)
        stop();
      else
        post(); // App is in use right now: come back once it is free
      return;
    }
    for (;;) {
      auto polled = receiver->try_receive();
      if (std::holds_alternative<SourceReceiver::Closed>(polled)) {
        stop();
        return;
      }
      if (std::holds_alternative<SourceReceiver::Empty>(polled))
        return;
      auto app = app_cell->borrow();
      if (!wants_source_updates(*app, generation)) {
        stop();
        return;
      }
      auto& message = std::get<0>(polled);
      if (auto* list = std::get_if<tarvi_screen::sources::SourceList>(&message))
        show_source_list(*app, std::move(list->entries));
      else if (auto* picture = std::get_if<tarvi_screen::sources::SourcePicture>(&message))
        show_source_picture(*app, picture->source, picture->pixels, picture->width,
                            picture->height);
    }
  }

  void post() {
    QCoreApplication* ui = QCoreApplication::instance();
    if (!ui)
      return;
    QMetaObject::invokeMethod(
        ui, [self = shared_from_this()] { self->drain(); }, Qt::QueuedConnection);
  }
};

class ListingOwner : public QObject {
public:
  ListingOwner(std::shared_ptr<ListingTask> task, QObject* parent)
      : QObject(parent), task_(std::move(task)) {}
  ~ListingOwner() override {
    task_->owner = nullptr;
    task_->stop();
  }

private:
  std::shared_ptr<ListingTask> task_;
};

} // namespace

void start_source_listing(const std::shared_ptr<AppCell>& cell, App& app) {
  auto [sender, receiver] = make_queue<SourceMessage>();
  auto task = std::make_shared<ListingTask>();
  task->cell = cell;
  task->generation = app.source_generation;
  task->receiver.emplace(std::move(receiver));
  task->owner = new ListingOwner(task, QCoreApplication::instance());
  // Called on the worker's thread after each message and when the queue closes.
  task->receiver->set_waker([weak = std::weak_ptr<ListingTask>(task)] {
    if (auto task = weak.lock())
      task->post();
  });
  auto thread = tarvi::platform::OwnedThread::start(
      "sources", SOURCE_LISTING_JOIN_LIMIT,
      [sender = std::make_shared<Sender<SourceMessage>>(std::move(sender))](
          std::stop_token stop) mutable {
        tarvi_screen::sources::run_source_listing(
            [&](SourceMessage m) { return sender->send(std::move(m)); },
            [&] { return !stop.stop_requested(); });
        sender.reset(); // closes the queue: the task learns the listing is over
      });
  if (!thread)
    fatal("can't start a thread to list what can be shared");
  task->worker = thread->stop_source();
  app.ui_threads.add(std::move(*thread));
}

} // namespace tarvi_client::app
