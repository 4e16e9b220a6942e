#pragma once
// The avatar of an account: the upper-cased first character of its name and its colour.
#include "common/src/wire/messages.h"

#include <QColor>
#include <QString>

namespace tarvi_client::rooms {

struct Avatar {
  QString initial; // one to three characters; empty for an empty name
  QColor colour;
};

// The eight author colours, chosen by |account id| mod 8.
QColor author_colour(int64_t account_id);

Avatar initial_upper(const tarvi_common::wire::Account& account);

} // namespace tarvi_client::rooms
