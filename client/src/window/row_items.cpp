/*
 * Answers a list model's two questions about a row record: which role numbers carry which names,
 * and what value a number has in this row. The two functions of a record are tied just by counting
 * from `FIRST_ROLE`, so a field that is added or moved needs the same change in both. For a text
 * room, `unread` is `FIRST_ROLE + 1` in the names and case 1 in the switch.
 */
#include "client/src/window/row_items.h"

#include <QQmlEngine>

namespace tarvi_client::rooms {
namespace {
constexpr int FIRST_ROLE = Qt::UserRole + 1;
} // namespace

QHash<int, QByteArray> VoiceMemberItem::role_names() {
  return {{FIRST_ROLE, "initials"},    {FIRST_ROLE + 1, "name"},     {FIRST_ROLE + 2, "color"},
          {FIRST_ROLE + 3, "peer"},    {FIRST_ROLE + 4, "deafened"}, {FIRST_ROLE + 5, "muted"},
          {FIRST_ROLE + 6, "sharing"}, {FIRST_ROLE + 7, "talking"},  {FIRST_ROLE + 8, "watched"}};
}

QVariant VoiceMemberItem::role(int role) const {
  switch (role - FIRST_ROLE) {
  case 0:
    return initials;
  case 1:
    return name;
  case 2:
    return color;
  case 3:
    return peer;
  case 4:
    return deafened;
  case 5:
    return muted;
  case 6:
    return sharing;
  case 7:
    return talking;
  case 8:
    return watched;
  default:
    // Qt's own roles end here too: `Qt::DisplayRole` is 0, the difference is negative, and the
    // view gets an invalid QVariant.
    return {};
  }
}

QHash<int, QByteArray> ChannelItem::role_names() {
  return {{FIRST_ROLE, "name"}, {FIRST_ROLE + 1, "unread"}};
}

QVariant ChannelItem::role(int role) const {
  switch (role - FIRST_ROLE) {
  case 0:
    return name;
  case 1:
    return unread;
  default:
    return {};
  }
}

QHash<int, QByteArray> VoiceChannelItem::role_names() {
  return {{FIRST_ROLE, "name"}, {FIRST_ROLE + 1, "members"}, {FIRST_ROLE + 2, "joined"}};
}

QVariant VoiceChannelItem::role(int role) const {
  switch (role - FIRST_ROLE) {
  case 0:
    return name;
  case 1: {
    QObject* model = members.get();
    // The server model owns the member list; QML must never collect it.
    if (model)
      QQmlEngine::setObjectOwnership(model, QQmlEngine::CppOwnership);
    // Without a member list this wraps a null pointer, which QML reads as null.
    return QVariant::fromValue(model);
  }
  case 2:
    return joined;
  default:
    return {};
  }
}

QHash<int, QByteArray> MessageItem::role_names() {
  return {{FIRST_ROLE, "author"},    {FIRST_ROLE + 1, "day"},  {FIRST_ROLE + 2, "initial"},
          {FIRST_ROLE + 3, "text"},  {FIRST_ROLE + 4, "time"}, {FIRST_ROLE + 5, "author_color"},
          {FIRST_ROLE + 6, "header"}};
}

QVariant MessageItem::role(int role) const {
  switch (role - FIRST_ROLE) {
  case 0:
    return author;
  case 1:
    return day;
  case 2:
    return initial;
  case 3:
    return text;
  case 4:
    return time;
  case 5:
    return author_color;
  case 6:
    return header;
  default:
    return {};
  }
}

QHash<int, QByteArray> ShareSourceItem::role_names() {
  return {{FIRST_ROLE, "name"}, {FIRST_ROLE + 1, "detail"}, {FIRST_ROLE + 2, "picture"}};
}

QVariant ShareSourceItem::role(int role) const {
  switch (role - FIRST_ROLE) {
  case 0:
    return name;
  case 1:
    return detail;
  case 2:
    // Already a QVariant, so it is passed on unwrapped, and an empty one reaches QML as undefined.
    return picture;
  default:
    return {};
  }
}

} // namespace tarvi_client::rooms
