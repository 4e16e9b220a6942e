/*
 * Derives an avatar's letter and colour from the account alone, so the same account looks alike
 * everywhere.
 */
#include "client/src/rooms/avatar.h"

#include "client/src/rooms/unicode_text.h"

#include <array>

namespace tarvi_client::rooms {

QColor author_colour(int64_t account_id) {
  static constexpr std::array<QRgb, 8> COLOURS = {0x7c8cff, 0x4fc3a1, 0xf2a65a, 0xe77fb3,
                                                  0x5ab8f2, 0xb58cf0, 0xe5c454, 0xf07f73};
  // The remainder's magnitude: the most negative id gives 0, as its own absolute value would.
  int64_t index = account_id % 8;
  // Id -11 leaves -3 and takes colour 3.
  if (index < 0)
    index = -index;
  return QColor::fromRgb(COLOURS[static_cast<std::size_t>(index)]);
}

// Cuts by scalar, not byte, so a multi-byte first letter stays whole; an empty name gives an empty
// initial.
Avatar initial_upper(const tarvi_common::wire::Account& account) {
  const std::u32string name = to_scalars(account.name);
  QString initial;
  if (!name.empty())
    initial = QString::fromStdString(to_upper(to_utf8(name.substr(0, 1))));
  return {initial, author_colour(account.id)};
}

} // namespace tarvi_client::rooms
