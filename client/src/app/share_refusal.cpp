/*
 * Takes a refusal as the share's own only while `confirmed` is still false, so a running share
 * survives it.
 */
#include "client/src/app/share_refusal.h"

namespace tarvi_client::app {

bool refuse_waiting_share(App& app, const std::string& why) {
  if (!app.sharing || app.sharing->confirmed)
    return false;
  app.stop_sharing();
  app.window().write_composer_notice(QString::fromStdString("Your screen can't be shared. " + why));
  return true;
}

} // namespace tarvi_client::app
