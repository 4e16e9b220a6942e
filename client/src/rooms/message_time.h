#pragma once
// Day and clock texts of a message time in the system's time zone.
#include <cstdint>
#include <string>

namespace tarvi_client::rooms {

struct MessageTime {
  std::string day;   // "Wednesday, March 4, 2026"
  std::string clock; // "14:05"
};

// `millis` counts milliseconds since 1970-01-01 UTC; outside the range the time-zone
// rules cover, both texts are empty.
MessageTime format_message_time(int64_t millis);

} // namespace tarvi_client::rooms
