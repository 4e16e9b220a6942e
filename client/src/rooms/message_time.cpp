#include "client/src/rooms/message_time.h"

#include <clocale>
#include <ctime>
#include <locale.h>

namespace tarvi_client::rooms {
namespace {

constexpr int64_t EARLIEST = -377'705'023'201'000;
constexpr int64_t END = 253'402'207'201'000;

// English names whatever the user's locale: the C locale, made once and kept.
locale_t c_locale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

std::string format(const std::tm& civil, const char* pattern) {
  char buffer[128];
  const std::size_t length = strftime_l(buffer, sizeof buffer, pattern, &civil, c_locale());
  return std::string(buffer, length);
}

} // namespace

MessageTime format_message_time(int64_t millis) {
  if (millis < EARLIEST || millis >= END)
    return {};
  // Floor division, so that an instant before the epoch falls into the second it belongs to.
  int64_t seconds = millis / 1000;
  if (millis % 1000 < 0)
    --seconds;
  const std::time_t instant = static_cast<std::time_t>(seconds);
  std::tm civil{};
  if (!localtime_r(&instant, &civil))
    return {};
  return {format(civil, "%A, %B %-d, %Y"), format(civil, "%H:%M")};
}

} // namespace tarvi_client::rooms
