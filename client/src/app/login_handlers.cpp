// connect, trust_server and log_out: the way into and out of a server.
#include "client/src/app/handlers.h"
#include "client/src/app/login_form.h"
#include "client/src/rooms/unicode_text.h"

namespace tarvi_client::app {

namespace {

std::string text_of(const QString& text) {
  return text.toStdString();
}

// Checks the form, looks up the fingerprint stored for the server and sends Connect with it. Each
// failure goes through return_to_login and returns before a new log-in is pending. `known` stays
// empty for a server that has no entry in the settings.
void connect(App& app, bool sign_up) {
  WindowState& w = app.window();
  const LoginForm form{text_of(w.server_address()), text_of(w.user_name()), text_of(w.password()),
                       text_of(w.sign_up_password())};
  auto hello = check_login_form(form, sign_up);
  if (!hello) {
    app.return_to_login(hello.error());
    return;
  }
  const std::string address = clean_address(form.address);
  // The user may have removed or changed the server's line since the file was read.
  app.reload_servers();
  std::optional<tarvi_common::net::Fingerprint> known;
  // The key is lower-case, so "Host" and "host" share one entry, while the address sent keeps its
  // capitals.
  if (auto stored = app.settings.servers.find(server_key(address));
      stored != app.settings.servers.end()) {
    auto parsed = tarvi_common::net::Fingerprint::parse(stored->second);
    // A broken entry stops the attempt. Treated as absent, it would make a known server pass for a
    // new one.
    if (!parsed) {
      app.return_to_login("the settings have a broken fingerprint for " + address + ": " +
                          stored->second + ".");
      return;
    }
    known = *parsed;
  }
  // Set before Connect is sent, because apply_net_event drops events while there is neither a
  // pending log-in nor a model.
  app.login = PendingLogin{address, rooms::trim_white_space(form.user_name), std::nullopt};
  w.write_login_error({});
  w.write_connecting(true);
  app.send(Command::Connect{ConnectRequest{address, app.settings.audio, std::move(*hello), known}});
}

void trust_server(App& app) {
  if (!app.login || !app.login->fingerprint)
    return;
  const tarvi_common::net::Fingerprint fingerprint = *app.login->fingerprint;
  // Taken out of the log-in, so a second call finds none and returns above: one fingerprint sends
  // Trust once.
  app.login->fingerprint.reset();
  // Stored in memory first: a failed save still trusts the server for this run.
  app.settings.servers.insert_or_assign(server_key(app.login->address), fingerprint.text());
  WindowState& w = app.window();
  if (auto error = app.save_settings())
    w.write_login_error(QString::fromStdString(
        "The fingerprint can't be saved, so you'll be asked again next time: " + *error + "."));
  w.write_pending_fingerprint({});
  app.send(Command::Trust{});
}

void log_out(App& app) {
  app.send(Command::LogOut{});
  app.return_to_login({});
}

} // namespace

void install_login_handlers(WindowState& window, const std::shared_ptr<AppCell>& cell) {
  // Each handler holds its own shared pointer, so the cell lives at least as long as the handler
  // stays installed.
  window.handlers.connect.install(
      [cell](bool sign_up) { cell->run([sign_up](App& app) { connect(app, sign_up); }); });
  window.handlers.trust_server.install([cell] { cell->run(trust_server); });
  window.handlers.log_out.install([cell] { cell->run(log_out); });
}

} // namespace tarvi_client::app
