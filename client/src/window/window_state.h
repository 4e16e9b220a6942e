/*
 * Keeps the window's state in plain fields, each behind a getter, a writer and a change signal,
 * and passes QML's calls on to replaceable handlers. Control runs in a ring: QML calls a method,
 * the method forwards to the entry of the same name in `handlers`, the handler's owner writes
 * properties, and their signals make the bindings read again. The forwarding methods change no
 * field and the writers call no handler. Writers go through `assign` or `assign_model`, which stay
 * silent when nothing changed. The fields have no lock, so reads and writes belong on the thread
 * this object lives on.
 */
#pragma once
// The window object: everything MainWindow.qml shows and every callback it raises, in one
// QObject that the application core creates and hands to the QML as the required property
// `core`. QML binds to the properties (each with its `<name>_changed` signal), calls the
// callbacks as methods (`core.connect(true)`, `core.post_message(text)`), and follows the
// two scroll requests. The core writes properties with `write_<name>` and installs one
// handler per callback through `handlers`.
//
// The formatter would reflow the tables below into unreadable lines.
// clang-format off
// Names. The window's names are the left column; the right column gives other names the same
// property or callback goes by, so that a search for either name finds it here.
//
//   property                  type          dir  other names
//   server_address            string        rw
//   user_name                 string        rw
//   password                  string        rw
//   sign_up_password          string        rw
//   connecting                bool          in
//   login_error               string        in   login_notice, login_message
//   pending_fingerprint       string        in   first_visit_fingerprint
//   logged_in                 bool          in   (set_logged_in → write_logged_in)
//   server_name               string        in   connected_server
//   account_name              string        in   own_name
//   channels                  model         in   text_room_list; rows ChannelItem
//   selected_channel          int           in   selected_room_row
//   voice_channels            model         in   voice_room_list; rows VoiceChannelItem
//   messages                  model         in   message_list; rows MessageItem
//   messages_loaded           bool          in   history_loaded
//   has_older_messages        bool          in   more_history
//   composer_notice           string        rw   notice, notice_text (Dismiss clears it)
//   composer_text             string        rw
//   stick_to_bottom           bool          rw   the message list follows its last row
//   message_list_offset       real          rw   viewport offset: 0 at the top, negative below
//   message_list_height       real          out  content height of the message list
//   voice_channel_name        string        in   voice_room_name
//   muted                     bool          in   microphone_muted (muted or deafened)
//   deafened                  bool          in   hearing_off
//   sound_problem             string        in
//   microphones               DeviceChoices in   microphone_choices: {names: [string],
//                                                current: int}
//   speakers                  DeviceChoices in   speaker_choices: {names: [string], current: int}
//   keep_noise                bool          in   keep_noise_option
//   sound_settings_open       bool          rw
//   share_dialog_open         bool          in
//   looking_for_sources       bool          in   share_sources_loading
//   share_sources             model         in   rows ShareSourceItem
//   chosen_source             int           rw   share_source_index, selected_source
//   share_fps_choice          int           in   share_fps_index
//   share_mbps_choice         int           in   share_mbps_index
//   share_sound               bool          in
//   share_title               string        in
//   share_status              string        in   share_viewers_text
//   sharing                   bool          in   a share runs (whatever its title)
//   watching                  bool          in   stage_shown
//   full_screen               bool          in
//   watched_name              string        in   stage_sharer_name
//   watched_title             string        in   stage_share_title
//   watched_has_sound         bool          in   stream_has_sound, stage_share_sound
//   watch_volume              real          in   stream_volume, volume
//   watch_size_choice         int           in   size_choice
//   watch_fps_choice          int           in   fps_choice
//   stage_message             string        in   stage_status (the stage's message),
//                                                stage_status_text
//   stage_status              string        in   stage_statistics (the figures line),
//                                                stage_statistics_text
//   stage_status_alert        bool          in   stage_no_signal
//   stage_x                   real          out
//   stage_width               real          out
//   stage_picture_top         real          out  (stage_y)
//   stage_picture_height      real          out  (stage_height)
//   stage_overlay_height      real          out  (stage_top_inset)
//
//   callback (args → result)        handler in the core        other names
//    1 connect(bool sign_up)        connect
//    2 trust_server()               trust_server
//    3 log_out()                    log_out
//    4 select_room(int row)         choose_room                choose_channel
//    5 post_message(string) → bool  post_message
//    6 fetch_older_messages()       load_older_messages
//    7 join_voice(int row)          join_voice
//    8 leave_voice()                leave_voice
//    9 toggle_mute()                toggle_mute
//   10 toggle_deafen()              toggle_deafen
//   11 refresh_devices()            refresh_devices
//   12 choose_microphone(int entry) choose_microphone
//   13 choose_speakers(int entry)   choose_speakers
//   14 set_keep_noise(bool)         set_keep_noise
//   15 watch_member(int peer)       watch_member
//   16 stop_watching()              close_stage
//   17 stage_moved()                place_stage                place_stage_window
//   18 toggle_full_screen()         switch_full_screen
//   19 set_watch_volume(real)       set_watch_volume
//   20 choose_watch_size(int)       choose_watch_size
//   21 choose_watch_fps(int)        choose_watch_fps
//   22 refresh_share_sources()      refresh_share_sources
//   23 close_share_dialog()         dismiss_share_dialog
//   24 start_share()                start_share
//   25 stop_sharing()               stop_share
//   26 set_share_fps(int choice)    set_share_fps
//   27 set_share_mbps(int choice)   set_share_mbps
//   28 set_share_sound(bool)        set_share_sound
//   29 is_link(string) → bool       is_link                    (open_link asks it first)
//
//   window functions the core calls → what QML sees
//   keep_messages_at_bottom()       scroll_to_bottom_requested() while stick_to_bottom is set
//   scroll_messages_to_bottom()     stick_to_bottom := true, then scroll_to_bottom_requested()
//   scroll_message_into_view(row)   scroll_row_into_view_requested(row)
//
//   list rows (roles)
//   ChannelItem       name, unread
//   VoiceChannelItem  name, members (model of VoiceMemberItem, the same object while the room
//                     exists; other name member_list), joined
//   VoiceMemberItem   initials (initial), name, color (colour), peer, deafened, muted,
//                     sharing (shares_screen), talking (talks), watched (is_watched)
//   MessageItem       author (author_name), day (date_text), initial, text (body, styled
//                     text for Text.StyledText), time (time_text), author_color (colour), header
//   ShareSourceItem   name, detail (size), picture (a QImage, empty at first)
// clang-format on

#include "client/src/core/callback.h"
#include "client/src/window/row_items.h"

#include <QAbstractItemModel>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <memory>
#include <utility>
#include <vector>

namespace tarvi_client::app {

// The window's 29 callbacks, in the order the core installs their handlers.
struct Handlers {
  // The method of the same name in `WindowState` hides `QObject::connect`, both inside the class
  // and in calls on a `WindowState`. Code that wires up a signal there has to write
  // `QObject::connect(...)` in full.
  Callback<void(bool)> connect;
  // Carries no argument, so the handler has to know by itself which server and fingerprint are
  // waiting for the answer.
  Callback<void()> trust_server;
  Callback<void()> log_out;
  // A row position and not an id: it fits the rows at the moment of the call. A handler that goes
  // on working later has to look the room up at once, because an insert or a remove shifts the
  // rows behind it.
  Callback<void(int)> select_room;
  // The bool goes straight back to QML, so the handler has to decide before it returns; what turns
  // out later can be shown through a property such as `composer_notice`. The text comes by value,
  // so the handler may empty `composer_text` and still use its own copy.
  Callback<bool(QString)> post_message;
  Callback<void()> fetch_older_messages;
  // Counts in the list of voice rooms, which is separate from the text rooms: row 0 here and row 0
  // in `select_room` are different rooms.
  Callback<void(int)> join_voice;
  Callback<void()> leave_voice;
  // Names no wanted state, so two calls are two switches. The handler works out the new state and
  // shows it with `write_muted`.
  Callback<void()> toggle_mute;
  Callback<void()> toggle_deafen;
  Callback<void()> refresh_devices;
  Callback<void(int)> choose_microphone;
  Callback<void(int)> choose_speakers;
  Callback<void(bool)> set_keep_noise;
  // Takes the peer number that `VoiceMemberItem::peer` carries and not a row, so the call still
  // means the same member after the rows have shifted.
  Callback<void(int)> watch_member;
  Callback<void()> stop_watching;
  // Brings no numbers along. A handler that needs the stage's place reads `stage_x` and its
  // sibling properties, so QML has to write those before it calls.
  Callback<void()> stage_moved;
  Callback<void()> toggle_full_screen;
  Callback<void(double)> set_watch_volume;
  Callback<void(int)> choose_watch_size;
  Callback<void(int)> choose_watch_fps;
  Callback<void()> refresh_share_sources;
  // Asks for the dialog to close but does not close it: `share_dialog_open` keeps its value until
  // the handler writes it.
  Callback<void()> close_share_dialog;
  // Has no arguments, so source, rate and sound must already be settled when it is called; the
  // chosen source, for one, is read from `chosen_source`.
  Callback<void()> start_share;
  Callback<void()> stop_sharing;
  Callback<void(int)> set_share_fps;
  Callback<void(int)> set_share_mbps;
  Callback<void(bool)> set_share_sound;
  // A question with a direct answer: QML waits in the call for the result, so a slow handler would
  // hold up the window.
  Callback<bool(QString)> is_link;

  // Every callback's name with whether it has a handler, in installation order.
  std::vector<std::pair<const char*, bool>> installed() const {
    // Kept by hand: nothing ties a row to its field, so a new callback needs a field above, a row
    // here and a forwarding method in `WindowState`. A row left out would hide a missing handler
    // from whoever checks this list. The names are string literals, so the pointers stay valid for
    // the whole run.
    return {{"connect", connect.installed()},
            {"trust_server", trust_server.installed()},
            {"log_out", log_out.installed()},
            {"select_room", select_room.installed()},
            {"post_message", post_message.installed()},
            {"fetch_older_messages", fetch_older_messages.installed()},
            {"join_voice", join_voice.installed()},
            {"leave_voice", leave_voice.installed()},
            {"toggle_mute", toggle_mute.installed()},
            {"toggle_deafen", toggle_deafen.installed()},
            {"refresh_devices", refresh_devices.installed()},
            {"choose_microphone", choose_microphone.installed()},
            {"choose_speakers", choose_speakers.installed()},
            {"set_keep_noise", set_keep_noise.installed()},
            {"watch_member", watch_member.installed()},
            {"stop_watching", stop_watching.installed()},
            {"stage_moved", stage_moved.installed()},
            {"toggle_full_screen", toggle_full_screen.installed()},
            {"set_watch_volume", set_watch_volume.installed()},
            {"choose_watch_size", choose_watch_size.installed()},
            {"choose_watch_fps", choose_watch_fps.installed()},
            {"refresh_share_sources", refresh_share_sources.installed()},
            {"close_share_dialog", close_share_dialog.installed()},
            {"start_share", start_share.installed()},
            {"stop_sharing", stop_sharing.installed()},
            {"set_share_fps", set_share_fps.installed()},
            {"set_share_mbps", set_share_mbps.installed()},
            {"set_share_sound", set_share_sound.installed()},
            {"is_link", is_link.installed()}};
  }
};

// The direction column of the table is an agreement that the compiler does not enforce: the value
// properties have a WRITE function, even those marked "in", so QML could assign them. The four
// list properties have none, so QML can read them but not swap them. To add a value property, add
// the Q_PROPERTY line, the getter and writer, the signal and the field; the NOTIFY signal is what
// makes bindings read again.
class WindowState : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString server_address READ server_address WRITE write_server_address NOTIFY
                 server_address_changed)
  Q_PROPERTY(QString user_name READ user_name WRITE write_user_name NOTIFY user_name_changed)
  Q_PROPERTY(QString password READ password WRITE write_password NOTIFY password_changed)
  Q_PROPERTY(QString sign_up_password READ sign_up_password WRITE write_sign_up_password NOTIFY
                 sign_up_password_changed)
  Q_PROPERTY(bool connecting READ connecting WRITE write_connecting NOTIFY connecting_changed)
  Q_PROPERTY(
      QString login_error READ login_error WRITE write_login_error NOTIFY login_error_changed)
  Q_PROPERTY(QString pending_fingerprint READ pending_fingerprint WRITE write_pending_fingerprint
                 NOTIFY pending_fingerprint_changed)
  Q_PROPERTY(bool logged_in READ logged_in WRITE write_logged_in NOTIFY logged_in_changed)
  Q_PROPERTY(
      QString server_name READ server_name WRITE write_server_name NOTIFY server_name_changed)
  Q_PROPERTY(
      QString account_name READ account_name WRITE write_account_name NOTIFY account_name_changed)
  Q_PROPERTY(int selected_channel READ selected_channel WRITE write_selected_channel NOTIFY
                 selected_channel_changed)
  Q_PROPERTY(bool messages_loaded READ messages_loaded WRITE write_messages_loaded NOTIFY
                 messages_loaded_changed)
  Q_PROPERTY(bool has_older_messages READ has_older_messages WRITE write_has_older_messages NOTIFY
                 has_older_messages_changed)
  Q_PROPERTY(QString composer_notice READ composer_notice WRITE write_composer_notice NOTIFY
                 composer_notice_changed)
  Q_PROPERTY(QString composer_text READ composer_text WRITE write_composer_text NOTIFY
                 composer_text_changed)
  Q_PROPERTY(bool stick_to_bottom READ stick_to_bottom WRITE write_stick_to_bottom NOTIFY
                 stick_to_bottom_changed)
  Q_PROPERTY(double message_list_offset READ message_list_offset WRITE write_message_list_offset
                 NOTIFY message_list_offset_changed)
  Q_PROPERTY(double message_list_height READ message_list_height WRITE write_message_list_height
                 NOTIFY message_list_height_changed)
  Q_PROPERTY(QString voice_channel_name READ voice_channel_name WRITE write_voice_channel_name
                 NOTIFY voice_channel_name_changed)
  Q_PROPERTY(bool muted READ muted WRITE write_muted NOTIFY muted_changed)
  Q_PROPERTY(bool deafened READ deafened WRITE write_deafened NOTIFY deafened_changed)
  Q_PROPERTY(QString sound_problem READ sound_problem WRITE write_sound_problem NOTIFY
                 sound_problem_changed)
  Q_PROPERTY(
      QVariantMap microphones READ microphones WRITE write_microphones NOTIFY microphones_changed)
  Q_PROPERTY(QVariantMap speakers READ speakers WRITE write_speakers NOTIFY speakers_changed)
  Q_PROPERTY(bool keep_noise READ keep_noise WRITE write_keep_noise NOTIFY keep_noise_changed)
  Q_PROPERTY(bool sound_settings_open READ sound_settings_open WRITE write_sound_settings_open
                 NOTIFY sound_settings_open_changed)
  Q_PROPERTY(bool share_dialog_open READ share_dialog_open WRITE write_share_dialog_open NOTIFY
                 share_dialog_open_changed)
  Q_PROPERTY(bool looking_for_sources READ looking_for_sources WRITE write_looking_for_sources
                 NOTIFY looking_for_sources_changed)
  Q_PROPERTY(
      int chosen_source READ chosen_source WRITE write_chosen_source NOTIFY chosen_source_changed)
  Q_PROPERTY(int share_fps_choice READ share_fps_choice WRITE write_share_fps_choice NOTIFY
                 share_fps_choice_changed)
  Q_PROPERTY(int share_mbps_choice READ share_mbps_choice WRITE write_share_mbps_choice NOTIFY
                 share_mbps_choice_changed)
  Q_PROPERTY(bool share_sound READ share_sound WRITE write_share_sound NOTIFY share_sound_changed)
  Q_PROPERTY(
      QString share_title READ share_title WRITE write_share_title NOTIFY share_title_changed)
  Q_PROPERTY(
      QString share_status READ share_status WRITE write_share_status NOTIFY share_status_changed)
  Q_PROPERTY(bool sharing READ sharing WRITE write_sharing NOTIFY sharing_changed)
  Q_PROPERTY(bool watching READ watching WRITE write_watching NOTIFY watching_changed)
  Q_PROPERTY(bool full_screen READ full_screen WRITE write_full_screen NOTIFY full_screen_changed)
  Q_PROPERTY(
      QString watched_name READ watched_name WRITE write_watched_name NOTIFY watched_name_changed)
  Q_PROPERTY(QString watched_title READ watched_title WRITE write_watched_title NOTIFY
                 watched_title_changed)
  Q_PROPERTY(bool watched_has_sound READ watched_has_sound WRITE write_watched_has_sound NOTIFY
                 watched_has_sound_changed)
  Q_PROPERTY(
      double watch_volume READ watch_volume WRITE write_watch_volume NOTIFY watch_volume_changed)
  Q_PROPERTY(int watch_size_choice READ watch_size_choice WRITE write_watch_size_choice NOTIFY
                 watch_size_choice_changed)
  Q_PROPERTY(int watch_fps_choice READ watch_fps_choice WRITE write_watch_fps_choice NOTIFY
                 watch_fps_choice_changed)
  Q_PROPERTY(QString stage_message READ stage_message WRITE write_stage_message NOTIFY
                 stage_message_changed)
  Q_PROPERTY(
      QString stage_status READ stage_status WRITE write_stage_status NOTIFY stage_status_changed)
  Q_PROPERTY(bool stage_status_alert READ stage_status_alert WRITE write_stage_status_alert NOTIFY
                 stage_status_alert_changed)
  Q_PROPERTY(double stage_x READ stage_x WRITE write_stage_x NOTIFY stage_x_changed)
  Q_PROPERTY(double stage_width READ stage_width WRITE write_stage_width NOTIFY stage_width_changed)
  Q_PROPERTY(double stage_picture_top READ stage_picture_top WRITE write_stage_picture_top NOTIFY
                 stage_picture_top_changed)
  Q_PROPERTY(double stage_picture_height READ stage_picture_height WRITE write_stage_picture_height
                 NOTIFY stage_picture_height_changed)
  Q_PROPERTY(double stage_overlay_height READ stage_overlay_height WRITE write_stage_overlay_height
                 NOTIFY stage_overlay_height_changed)
  Q_PROPERTY(QAbstractItemModel* channels READ channels_model NOTIFY channels_changed)
  Q_PROPERTY(
      QAbstractItemModel* voice_channels READ voice_channels_model NOTIFY voice_channels_changed)
  Q_PROPERTY(QAbstractItemModel* messages READ messages_model NOTIFY messages_changed)
  Q_PROPERTY(
      QAbstractItemModel* share_sources READ share_sources_model NOTIFY share_sources_changed)

public:
  // With a parent, Qt deletes this object together with the parent, so it must then not be owned
  // by a smart pointer as well.
  explicit WindowState(QObject* parent = nullptr);
  ~WindowState() override;

  // The getters of texts hand out a reference to the field, so a caller that needs the old text
  // after a write has to copy it first. Qt compares a null string and an empty one as equal, so
  // writing either into an empty field raises no signal.
  const QString& server_address() const { return server_address_; }
  void write_server_address(const QString& value) {
    assign(server_address_, value, &WindowState::server_address_changed);
  }
  const QString& user_name() const { return user_name_; }
  void write_user_name(const QString& value) {
    assign(user_name_, value, &WindowState::user_name_changed);
  }
  // `connect` passes on the sign-up flag alone. Address, name and passwords are read from these
  // properties, so they have to be written before QML makes the call.
  const QString& password() const { return password_; }
  void write_password(const QString& value) {
    assign(password_, value, &WindowState::password_changed);
  }
  const QString& sign_up_password() const { return sign_up_password_; }
  void write_sign_up_password(const QString& value) {
    assign(sign_up_password_, value, &WindowState::sign_up_password_changed);
  }
  // No writer derives this from `logged_in` or the other way round. The core has to write both
  // when a connection comes up or ends, and bindings may run between the two writes, so the order
  // of the writes can be seen in the window.
  bool connecting() const { return connecting_; }
  void write_connecting(bool value) {
    assign(connecting_, value, &WindowState::connecting_changed);
  }
  // A second failure with the same text raises no signal, because the value has not changed. To
  // make it count as news, the text has to be emptied in between.
  const QString& login_error() const { return login_error_; }
  void write_login_error(const QString& value) {
    assign(login_error_, value, &WindowState::login_error_changed);
  }
  const QString& pending_fingerprint() const { return pending_fingerprint_; }
  void write_pending_fingerprint(const QString& value) {
    assign(pending_fingerprint_, value, &WindowState::pending_fingerprint_changed);
  }
  bool logged_in() const { return logged_in_; }
  void write_logged_in(bool value) { assign(logged_in_, value, &WindowState::logged_in_changed); }
  const QString& server_name() const { return server_name_; }
  void write_server_name(const QString& value) {
    assign(server_name_, value, &WindowState::server_name_changed);
  }
  const QString& account_name() const { return account_name_; }
  void write_account_name(const QString& value) {
    assign(account_name_, value, &WindowState::account_name_changed);
  }
  // The number is not checked against the rows of `channels`, and a new list does not reset it.
  // After rows are inserted or removed in front of the chosen one, the core has to write the
  // shifted number itself.
  int selected_channel() const { return selected_channel_; }
  void write_selected_channel(int value) {
    assign(selected_channel_, value, &WindowState::selected_channel_changed);
  }
  // Tells a room without messages from one whose messages are still on their way: the list has no
  // rows in both cases.
  bool messages_loaded() const { return messages_loaded_; }
  void write_messages_loaded(bool value) {
    assign(messages_loaded_, value, &WindowState::messages_loaded_changed);
  }
  // Separate from `messages_loaded`; neither follows from the other here, so a change of room
  // needs both written.
  bool has_older_messages() const { return has_older_messages_; }
  void write_has_older_messages(bool value) {
    assign(has_older_messages_, value, &WindowState::has_older_messages_changed);
  }
  const QString& composer_notice() const { return composer_notice_; }
  void write_composer_notice(const QString& value) {
    assign(composer_notice_, value, &WindowState::composer_notice_changed);
  }
  // Posting does not empty this field: `post_message` hands over its own argument and leaves the
  // composer alone. Clearing it is a write of an empty text by whoever decides that the message is
  // gone.
  const QString& composer_text() const { return composer_text_; }
  void write_composer_text(const QString& value) {
    assign(composer_text_, value, &WindowState::composer_text_changed);
  }
  // Writing true does not scroll by itself. It lets the next `keep_messages_at_bottom` pass;
  // `scroll_messages_to_bottom` does both.
  bool stick_to_bottom() const { return stick_to_bottom_; }
  void write_stick_to_bottom(bool value) {
    assign(stick_to_bottom_, value, &WindowState::stick_to_bottom_changed);
  }
  // The sign is easy to get wrong: with 2000 units of content in a viewport 500 high, the top is 0
  // and the end is 500 - 2000 = -1500. The writer takes the number as it is, with no limit to the
  // range that the content allows.
  double message_list_offset() const { return message_list_offset_; }
  void write_message_list_offset(double value) {
    assign(message_list_offset_, value, &WindowState::message_list_offset_changed);
  }
  // Reported by QML after its layout, so right after a change of rows it may still hold the height
  // from before the change.
  double message_list_height() const { return message_list_height_; }
  void write_message_list_height(double value) {
    assign(message_list_height_, value, &WindowState::message_list_height_changed);
  }
  const QString& voice_channel_name() const { return voice_channel_name_; }
  void write_voice_channel_name(const QString& value) {
    assign(voice_channel_name_, value, &WindowState::voice_channel_name_changed);
  }
  // Shows the joined state, but this class does not join it: `write_deafened` leaves `muted` as it
  // was. When hearing goes off or on, the core has to work out both values and write both.
  bool muted() const { return muted_; }
  void write_muted(bool value) { assign(muted_, value, &WindowState::muted_changed); }
  bool deafened() const { return deafened_; }
  void write_deafened(bool value) { assign(deafened_, value, &WindowState::deafened_changed); }
  // Stays until it is written again. Nothing here clears it when the sound works once more, so the
  // core has to write an empty text.
  const QString& sound_problem() const { return sound_problem_; }
  void write_sound_problem(const QString& value) {
    assign(sound_problem_, value, &WindowState::sound_problem_changed);
  }
  // Names and current entry travel in one map, so a binding cannot see new names with an old
  // index. The map is compared by content: a fresh map with the same names and the same index
  // raises no signal.
  const QVariantMap& microphones() const { return microphones_; }
  void write_microphones(const QVariantMap& value) {
    assign(microphones_, value, &WindowState::microphones_changed);
  }
  const QVariantMap& speakers() const { return speakers_; }
  void write_speakers(const QVariantMap& value) {
    assign(speakers_, value, &WindowState::speakers_changed);
  }
  // Changes what the window shows and tells no handler. The user's wish travels the other way,
  // through `set_keep_noise`; calling that from a writer or this from QML would mix up the two
  // directions.
  bool keep_noise() const { return keep_noise_; }
  void write_keep_noise(bool value) {
    assign(keep_noise_, value, &WindowState::keep_noise_changed);
  }
  // Has no callback of its own: opening or closing is a plain write to the property from either
  // side.
  bool sound_settings_open() const { return sound_settings_open_; }
  void write_sound_settings_open(bool value) {
    assign(sound_settings_open_, value, &WindowState::sound_settings_open_changed);
  }
  bool share_dialog_open() const { return share_dialog_open_; }
  void write_share_dialog_open(bool value) {
    assign(share_dialog_open_, value, &WindowState::share_dialog_open_changed);
  }
  // Tells an empty list of sources that is still being filled from one where nothing was found.
  bool looking_for_sources() const { return looking_for_sources_; }
  void write_looking_for_sources(bool value) {
    assign(looking_for_sources_, value, &WindowState::looking_for_sources_changed);
  }
  // A position that does not follow the list: when `share_sources` gets other rows, the same
  // number points at another source or past the end. Whoever changes the rows has to write a
  // fitting number, and a reader has to check it against the row count.
  int chosen_source() const { return chosen_source_; }
  void write_chosen_source(int value) {
    assign(chosen_source_, value, &WindowState::chosen_source_changed);
  }
  // An entry of a choice list and not a rate: 0 is the first entry, not zero frames per second.
  // Turning it into a rate is up to the core, which must use the same order of entries as the QML.
  int share_fps_choice() const { return share_fps_choice_; }
  void write_share_fps_choice(int value) {
    assign(share_fps_choice_, value, &WindowState::share_fps_choice_changed);
  }
  int share_mbps_choice() const { return share_mbps_choice_; }
  void write_share_mbps_choice(int value) {
    assign(share_mbps_choice_, value, &WindowState::share_mbps_choice_changed);
  }
  bool share_sound() const { return share_sound_; }
  void write_share_sound(bool value) {
    assign(share_sound_, value, &WindowState::share_sound_changed);
  }
  const QString& share_title() const { return share_title_; }
  void write_share_title(const QString& value) {
    assign(share_title_, value, &WindowState::share_title_changed);
  }
  const QString& share_status() const { return share_status_; }
  void write_share_status(const QString& value) {
    assign(share_status_, value, &WindowState::share_status_changed);
  }
  // A flag of its own, because an empty `share_title` does not mean that no share runs.
  bool sharing() const { return sharing_; }
  void write_sharing(bool value) { assign(sharing_, value, &WindowState::sharing_changed); }
  bool watching() const { return watching_; }
  void write_watching(bool value) { assign(watching_, value, &WindowState::watching_changed); }
  // Not tied to `watching`: ending the watching leaves this as it was, so the core has to write
  // false here as well if full screen should end with it.
  bool full_screen() const { return full_screen_; }
  void write_full_screen(bool value) {
    assign(full_screen_, value, &WindowState::full_screen_changed);
  }
  const QString& watched_name() const { return watched_name_; }
  void write_watched_name(const QString& value) {
    assign(watched_name_, value, &WindowState::watched_name_changed);
  }
  const QString& watched_title() const { return watched_title_; }
  void write_watched_title(const QString& value) {
    assign(watched_title_, value, &WindowState::watched_title_changed);
  }
  // Describes the stream and not the volume: it can be true while `watch_volume` is 0.
  bool watched_has_sound() const { return watched_has_sound_; }
  void write_watched_has_sound(bool value) {
    assign(watched_has_sound_, value, &WindowState::watched_has_sound_changed);
  }
  // Neither clamped nor rounded. The comparison in `assign` is exact, so a slider that moves by a
  // tiny step raises a signal for it, and NaN, which does not equal itself, would raise one at
  // each write.
  double watch_volume() const { return watch_volume_; }
  void write_watch_volume(double value) {
    assign(watch_volume_, value, &WindowState::watch_volume_changed);
  }
  int watch_size_choice() const { return watch_size_choice_; }
  void write_watch_size_choice(int value) {
    assign(watch_size_choice_, value, &WindowState::watch_size_choice_changed);
  }
  int watch_fps_choice() const { return watch_fps_choice_; }
  void write_watch_fps_choice(int value) {
    assign(watch_fps_choice_, value, &WindowState::watch_fps_choice_changed);
  }
  const QString& stage_message() const { return stage_message_; }
  void write_stage_message(const QString& value) {
    assign(stage_message_, value, &WindowState::stage_message_changed);
  }
  const QString& stage_status() const { return stage_status_; }
  void write_stage_status(const QString& value) {
    assign(stage_status_, value, &WindowState::stage_status_changed);
  }
  // Not worked out from the text of `stage_status`; both have to be written when the state
  // changes, or the old line would show with the new mark.
  bool stage_status_alert() const { return stage_status_alert_; }
  void write_stage_status_alert(bool value) {
    assign(stage_status_alert_, value, &WindowState::stage_status_alert_changed);
  }
  // The stage's five measures are separate properties, so one layout change raises up to five
  // signals, and between them old and new numbers are mixed. `stage_moved` is the point at which
  // the set can be read as a whole.
  double stage_x() const { return stage_x_; }
  void write_stage_x(double value) { assign(stage_x_, value, &WindowState::stage_x_changed); }
  double stage_width() const { return stage_width_; }
  void write_stage_width(double value) {
    assign(stage_width_, value, &WindowState::stage_width_changed);
  }
  double stage_picture_top() const { return stage_picture_top_; }
  void write_stage_picture_top(double value) {
    assign(stage_picture_top_, value, &WindowState::stage_picture_top_changed);
  }
  double stage_picture_height() const { return stage_picture_height_; }
  void write_stage_picture_height(double value) {
    assign(stage_picture_height_, value, &WindowState::stage_picture_height_changed);
  }
  double stage_overlay_height() const { return stage_overlay_height_; }
  void write_stage_overlay_height(double value) {
    assign(stage_overlay_height_, value, &WindowState::stage_overlay_height_changed);
  }
  // Lists have two getters: a plain pointer for the QML property and the shared pointer for the
  // core. The property uses the base type because `RowListModel` is a template, which cannot carry
  // `Q_OBJECT`; QML reaches the rows through the virtual functions and role names of the base.
  QAbstractItemModel* channels_model() const { return channels_.get(); }
  const std::shared_ptr<rooms::ChannelListModel>& channels() const { return channels_; }
  // Swaps the model object itself. Changes of rows inside the model do not come through here; they
  // reach the views through the model's own signals.
  void write_channels(std::shared_ptr<rooms::ChannelListModel> model) {
    assign_model(channels_, std::move(model), &WindowState::channels_changed);
  }
  QAbstractItemModel* voice_channels_model() const { return voice_channels_.get(); }
  const std::shared_ptr<rooms::VoiceChannelListModel>& voice_channels() const {
    return voice_channels_;
  }
  // Each voice room row holds a member list of its own, so a change inside a room's members needs
  // neither this writer nor a new row.
  void write_voice_channels(std::shared_ptr<rooms::VoiceChannelListModel> model) {
    assign_model(voice_channels_, std::move(model), &WindowState::voice_channels_changed);
  }
  QAbstractItemModel* messages_model() const { return messages_.get(); }
  const std::shared_ptr<rooms::MessageListModel>& messages() const { return messages_; }
  // For another set of messages there are two ways: `replace_all` on the present model resets its
  // rows and leaves this property silent, while a new model here raises `messages_changed`.
  void write_messages(std::shared_ptr<rooms::MessageListModel> model) {
    assign_model(messages_, std::move(model), &WindowState::messages_changed);
  }
  QAbstractItemModel* share_sources_model() const { return share_sources_.get(); }
  const std::shared_ptr<rooms::ShareSourceListModel>& share_sources() const {
    return share_sources_;
  }
  // A null pointer is let through and makes the property null for QML. To show no sources, pass an
  // empty model instead.
  void write_share_sources(std::shared_ptr<rooms::ShareSourceListModel> model) {
    assign_model(share_sources_, std::move(model), &WindowState::share_sources_changed);
  }

  // What the window does for the core on the message list.
  void keep_messages_at_bottom();
  // Raises the request even when the flag was already true, so it also brings back a view that has
  // been moved away without clearing the flag.
  void scroll_messages_to_bottom();
  // The row goes out unchecked and `stick_to_bottom` keeps its value, so a later
  // `keep_messages_at_bottom` can scroll away from that row again while the flag is set.
  void scroll_message_into_view(int row);

  // Public so that the core can install its handlers directly. They should be in place before the
  // QML is loaded, since a method can be called as soon as the window exists; `installed()` shows
  // which are missing.
  Handlers handlers;

  // The callbacks as QML raises them.
  Q_INVOKABLE void connect(bool sign_up) { handlers.connect(sign_up); }
  Q_INVOKABLE void trust_server() { handlers.trust_server(); }
  Q_INVOKABLE void log_out() { handlers.log_out(); }
  Q_INVOKABLE void select_room(int row) { handlers.select_room(row); }
  // The reference is good for the length of the call, while the handler's signature asks for a
  // QString of its own. The copy is cheap, because QString shares its data until one side changes
  // it.
  Q_INVOKABLE bool post_message(const QString& text) { return handlers.post_message(text); }
  Q_INVOKABLE void fetch_older_messages() { handlers.fetch_older_messages(); }
  Q_INVOKABLE void join_voice(int row) { handlers.join_voice(row); }
  Q_INVOKABLE void leave_voice() { handlers.leave_voice(); }
  Q_INVOKABLE void toggle_mute() { handlers.toggle_mute(); }
  Q_INVOKABLE void toggle_deafen() { handlers.toggle_deafen(); }
  Q_INVOKABLE void refresh_devices() { handlers.refresh_devices(); }
  Q_INVOKABLE void choose_microphone(int entry) { handlers.choose_microphone(entry); }
  Q_INVOKABLE void choose_speakers(int entry) { handlers.choose_speakers(entry); }
  // Changes no field. If the handler refuses or fails, `keep_noise` still holds the old value, and
  // a control that has already flipped itself needs a signal or a fresh binding to go back.
  Q_INVOKABLE void set_keep_noise(bool keep_noise) { handlers.set_keep_noise(keep_noise); }
  Q_INVOKABLE void watch_member(int peer) { handlers.watch_member(peer); }
  Q_INVOKABLE void stop_watching() { handlers.stop_watching(); }
  Q_INVOKABLE void stage_moved() { handlers.stage_moved(); }
  Q_INVOKABLE void toggle_full_screen() { handlers.toggle_full_screen(); }
  // A slider may call this many times during one drag, so the handler should be quick. The value
  // shown follows when the core answers with `write_watch_volume`.
  Q_INVOKABLE void set_watch_volume(double volume) { handlers.set_watch_volume(volume); }
  Q_INVOKABLE void choose_watch_size(int choice) { handlers.choose_watch_size(choice); }
  Q_INVOKABLE void choose_watch_fps(int choice) { handlers.choose_watch_fps(choice); }
  Q_INVOKABLE void refresh_share_sources() { handlers.refresh_share_sources(); }
  Q_INVOKABLE void close_share_dialog() { handlers.close_share_dialog(); }
  Q_INVOKABLE void start_share() { handlers.start_share(); }
  Q_INVOKABLE void stop_sharing() { handlers.stop_sharing(); }
  Q_INVOKABLE void set_share_fps(int choice) { handlers.set_share_fps(choice); }
  Q_INVOKABLE void set_share_mbps(int choice) { handlers.set_share_mbps(choice); }
  Q_INVOKABLE void set_share_sound(bool sound) { handlers.set_share_sound(sound); }
  Q_INVOKABLE bool is_link(const QString& text) { return handlers.is_link(text); }

signals:
  // The property signals carry no value: a receiver calls the getter, which already returns the
  // new one. They are raised by `assign` and `assign_model`, so raising one by hand would announce
  // a change that did not happen.
  void server_address_changed();
  void user_name_changed();
  void password_changed();
  void sign_up_password_changed();
  void connecting_changed();
  void login_error_changed();
  void pending_fingerprint_changed();
  void logged_in_changed();
  void server_name_changed();
  void account_name_changed();
  void selected_channel_changed();
  void messages_loaded_changed();
  void has_older_messages_changed();
  void composer_notice_changed();
  void composer_text_changed();
  void stick_to_bottom_changed();
  void message_list_offset_changed();
  void message_list_height_changed();
  void voice_channel_name_changed();
  void muted_changed();
  void deafened_changed();
  void sound_problem_changed();
  // Means that something in the map differs, be it the names or the current entry; bindings to
  // either part are worked out again.
  void microphones_changed();
  void speakers_changed();
  void keep_noise_changed();
  void sound_settings_open_changed();
  void share_dialog_open_changed();
  void looking_for_sources_changed();
  void chosen_source_changed();
  void share_fps_choice_changed();
  void share_mbps_choice_changed();
  void share_sound_changed();
  void share_title_changed();
  void share_status_changed();
  void sharing_changed();
  void watching_changed();
  void full_screen_changed();
  void watched_name_changed();
  void watched_title_changed();
  void watched_has_sound_changed();
  void watch_volume_changed();
  void watch_size_choice_changed();
  void watch_fps_choice_changed();
  void stage_message_changed();
  void stage_status_changed();
  void stage_status_alert_changed();
  void stage_x_changed();
  void stage_width_changed();
  void stage_picture_top_changed();
  void stage_picture_height_changed();
  void stage_overlay_height_changed();
  // For the four lists a signal means another model object. New, changed or removed rows are told
  // by the model itself, so code that follows the rows has to connect to the model and to connect
  // again after this signal.
  void channels_changed();
  void voice_channels_changed();
  void messages_changed();
  void share_sources_changed();
  // A request and not a property's signal: it leaves nothing to read later, so it is lost when
  // nobody is connected. QML receives it as `onScroll_to_bottom_requested`.
  void scroll_to_bottom_requested();
  // The row counts in `messages` as it is now, so the rows have to be inserted before the request
  // goes out.
  void scroll_row_into_view_requested(int row);

private:
  // The shared path of the value writers. T is deduced from both the field and the value, so the
  // two must have the same type. On a new object `write_connecting(true)` finds false, stores true
  // and signals once; a second `write_connecting(true)` finds them equal and returns.
  template <typename T> void assign(T& field, const T& value, void (WindowState::*changed)()) {
    // This stop also ends loops between bound properties: when a receiver writes the same value
    // back, the second call returns here and raises nothing.
    if (field == value)
      return;
    // Stored before the signal, because receivers read the field through its getter while the
    // signal is being raised.
    field = value;
    // Directly connected receivers run inside this call and may write properties again, so the
    // field can already hold a newer value when it returns.
    emit(this->*changed)();
  }
  // The same steps as `assign`, for shared models, with the question of ownership settled on the
  // way.
  template <typename M>
  void assign_model(std::shared_ptr<M>& field, std::shared_ptr<M> model,
                    void (WindowState::*changed)()) {
    // Compares the pointers and not the rows: another model with equal rows counts as a change,
    // and the present model with altered rows does not.
    if (field == model)
      return;
    // Comes before the signal, because the signal lets QML fetch the pointer. It also has to come
    // before the move, which leaves `model` empty. A null model is skipped inside.
    keep_cpp_owned(model.get());
    // Gives up this object's share of the old model, which is deleted here if nobody else holds
    // it. Code that still needs the old rows has to keep a shared pointer of its own.
    field = std::move(model);
    emit(this->*changed)();
  }
  // The core shares the models; QML must never take one over.
  static void keep_cpp_owned(QObject* model);

  // The starting values matter for the first write: a value equal to the one here raises no
  // signal, so a receiver that waits for a signal would miss it. Bindings are not affected, as
  // they read the value once when they are made.
  QString server_address_;
  QString user_name_;
  QString password_;
  QString sign_up_password_;
  bool connecting_ = false;
  QString login_error_;
  QString pending_fingerprint_;
  bool logged_in_ = false;
  QString server_name_;
  QString account_name_;
  // Starts on the first row although the list is empty at first, so row 0 is out of range until a
  // room is added, and a first write of 0 stays silent.
  int selected_channel_ = 0;
  bool messages_loaded_ = false;
  bool has_older_messages_ = false;
  QString composer_notice_;
  QString composer_text_;
  // Starts true, so the first messages scroll to the end without a call that asks for it.
  bool stick_to_bottom_ = true;
  double message_list_offset_ = 0;
  double message_list_height_ = 0;
  QString voice_channel_name_;
  bool muted_ = false;
  bool deafened_ = false;
  QString sound_problem_;
  // Filled by the constructor with no names and entry 0, because a default map would have neither
  // key. Entry 0 of an empty list points at nothing, so check the names first.
  QVariantMap microphones_;
  QVariantMap speakers_;
  bool keep_noise_ = false;
  bool sound_settings_open_ = false;
  bool share_dialog_open_ = false;
  bool looking_for_sources_ = false;
  int chosen_source_ = 0;
  int share_fps_choice_ = 0;
  int share_mbps_choice_ = 0;
  bool share_sound_ = false;
  QString share_title_;
  QString share_status_;
  bool sharing_ = false;
  bool watching_ = false;
  bool full_screen_ = false;
  QString watched_name_;
  QString watched_title_;
  bool watched_has_sound_ = false;
  // The one number here that does not start at 0, so a stream is not silent before the first
  // write.
  double watch_volume_ = 1;
  int watch_size_choice_ = 0;
  int watch_fps_choice_ = 0;
  QString stage_message_;
  QString stage_status_;
  bool stage_status_alert_ = false;
  // All five measures stay 0 until QML has laid out the stage, so a reader has to be ready for a
  // width and height of 0.
  double stage_x_ = 0;
  double stage_width_ = 0;
  double stage_picture_top_ = 0;
  double stage_picture_height_ = 0;
  double stage_overlay_height_ = 0;
  // Null just until the constructor's body has run. The core may hold shares of the same models,
  // so they can outlive the window object, and a model let go here is not necessarily deleted.
  std::shared_ptr<rooms::ChannelListModel> channels_;
  std::shared_ptr<rooms::VoiceChannelListModel> voice_channels_;
  std::shared_ptr<rooms::MessageListModel> messages_;
  std::shared_ptr<rooms::ShareSourceListModel> share_sources_;
};

} // namespace tarvi_client::app
