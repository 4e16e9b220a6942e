#pragma once
// Row records of the channel list and the message list, as the row components read them.
// Role names are the fields' names in QML (`model.author`, `model.unread`, ...).
#include "client/src/window/row_list_model.h"

#include <QColor>
#include <QHash>
#include <QString>
#include <QVariant>
#include <memory>

namespace tarvi_client::rooms {

// One member inside a voice room's list.
struct VoiceMemberItem {
  QString initials;
  QString name;
  QColor color;
  int peer = 0;
  bool deafened = false;
  bool muted = false;
  bool sharing = false;
  bool talking = false;
  bool watched = false;

  bool operator==(const VoiceMemberItem&) const = default;
  static QHash<int, QByteArray> role_names();
  QVariant role(int role) const;
};
using VoiceMemberListModel = RowListModel<VoiceMemberItem>;

// One text room.
struct ChannelItem {
  QString name;
  bool unread = false;

  bool operator==(const ChannelItem&) const = default;
  static QHash<int, QByteArray> role_names();
  QVariant role(int role) const;
};
using ChannelListModel = RowListModel<ChannelItem>;

// One voice room; `members` is the same model for the life of the room.
struct VoiceChannelItem {
  QString name;
  std::shared_ptr<VoiceMemberListModel> members;
  bool joined = false;

  bool operator==(const VoiceChannelItem&) const = default;
  static QHash<int, QByteArray> role_names();
  QVariant role(int role) const;
};
using VoiceChannelListModel = RowListModel<VoiceChannelItem>;

// One shown chat message.
struct MessageItem {
  QString author;
  QString day;     // empty when the previous message has the same day text
  QString initial; // the author's first character, upper-cased
  QString text;    // the message as styled text
  QString time;    // "%H:%M" in the system time zone
  QColor author_color;
  bool header = false; // starts a block: another author or a pause of 5 minutes or more

  bool operator==(const MessageItem&) const = default;
  static QHash<int, QByteArray> role_names();
  QVariant role(int role) const;
};
using MessageListModel = RowListModel<MessageItem>;

// One capture source of the share dialog; the picture stays empty until it arrives.
struct ShareSourceItem {
  QString name;
  QString detail;
  QVariant picture; // a QImage once the small picture is there

  bool operator==(const ShareSourceItem& other) const {
    return name == other.name && detail == other.detail && picture == other.picture;
  }
  static QHash<int, QByteArray> role_names();
  QVariant role(int role) const;
};
using ShareSourceListModel = RowListModel<ShareSourceItem>;

} // namespace tarvi_client::rooms
