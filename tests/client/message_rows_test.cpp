/*
 * Checks how chat messages become display rows: day and clock texts in local time, the choice of
 * header and day divider by comparison with the previous message, the avatar's initial and colour,
 * and Markdown turned into styled text. Tests that depend on local time hold a TimeZone object,
 * which changes the zone of the whole process until it goes out of scope. Such tests must
 * therefore not overlap on several threads. The message helper supplies the inputs, with times in
 * milliseconds since 1970.
 */
#include "client/src/rooms/avatar.h"
#include "client/src/rooms/markdown.h"
#include "client/src/rooms/message_rows.h"
#include "client/src/rooms/message_time.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <string>

namespace {

using tarvi_common::wire::Account;
using tarvi_common::wire::ChatMessage;
namespace rooms = tarvi_client::rooms;

// Sets the system time zone for one test and puts the old one back.
class TimeZone {
public:
  explicit TimeZone(const char* zone) {
    // The old value is copied before setenv runs, because setenv may invalidate the pointer that
    // getenv returned.
    if (const char* old = std::getenv("TZ"))
      old_ = old;
    setenv("TZ", zone, 1);
    // Makes the C library read TZ again; changing the variable alone need not affect later local
    // time conversions.
    tzset();
  }
  ~TimeZone() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

private:
  // Empty when TZ was not set at all. That differs from TZ set to an empty string, so the
  // destructor unsets the variable in the first case and writes the old value back in the second.
  std::optional<std::string> old_;
};

// The author's name follows from the id, so author 3 is "user3" and tests can tell authors apart
// by number alone.
ChatMessage message(int64_t id, int64_t author, int64_t time, std::string text = "hi") {
  return {.id = id,
          .room = 1,
          .author = {author, "user" + std::to_string(author)},
          .time = time,
          .text = std::move(text)};
}

TEST(MessageTime, FormatsInTheSystemZone) {
  TimeZone zone("UTC");
  struct Case {
    int64_t millis;
    const char* day;
    const char* clock;
  };
  // 1'772'633'100 seconds are 20'516 whole days and 50'700 seconds, which is 14:05. One
  // millisecond before 1970 must round down into the previous day, not towards zero. The last two
  // times lie outside the range that can be formatted and give empty texts.
  const Case cases[] = {
      {0, "Thursday, January 1, 1970", "00:00"},
      {1'772'633'100'000, "Wednesday, March 4, 2026", "14:05"},
      {-1, "Wednesday, December 31, 1969", "23:59"},
      {253'402'207'201'000, "", ""},
      {-377'705'023'201'001, "", ""},
  };
  for (const Case& c : cases) {
    const rooms::MessageTime time = rooms::format_message_time(c.millis);
    EXPECT_EQ(time.day, c.day) << c.millis;
    EXPECT_EQ(time.clock, c.clock) << c.millis;
  }
}

TEST(MessageRows, HeaderStartsAtFiveMinutesOrAnotherAuthor) {
  TimeZone zone("UTC");
  const ChatMessage first = message(1, 3, 1'000'000);
  struct Case {
    ChatMessage next;
    bool header;
  };
  // The five-minute limit is inclusive: a gap of 299'999 ms continues the block and 300'000 ms
  // starts a new one. Another author starts a block after only one second.
  const Case cases[] = {
      {message(2, 3, 1'000'000 + 299'999), false},
      {message(2, 3, 1'000'000 + 300'000), true},
      {message(2, 4, 1'000'000 + 1'000), true},
      {message(2, 3, 1'000'000 - 5'000), false}, // clock skew: an earlier time continues
  };
  for (const Case& c : cases)
    EXPECT_EQ(rooms::build_message_row(c.next, &first).header, c.header) << c.next.time;
  // With no previous message there is nothing to continue, so the row gets both a header and a
  // day.
  const rooms::MessageItem alone = rooms::build_message_row(first, nullptr);
  EXPECT_TRUE(alone.header);
  EXPECT_EQ(alone.day, "Thursday, January 1, 1970");
  EXPECT_EQ(alone.author, "user3");
  EXPECT_EQ(alone.initial, "U");
  EXPECT_EQ(alone.author_color, QColor(0xe7, 0x7f, 0xb3));
}

// Two messages by one author two minutes apart: whether the second shows its day depends on
// where local midnight falls; the block continues either way.
TEST(MessageRows, DayDividerFollowsTheLocalMidnight) {
  const int64_t at_22_59_utc = 1'772'665'140'000; // Wednesday, March 4, 2026
  const int64_t at_23_59_utc = at_22_59_utc + 3'600'000;
  struct Case {
    const char* zone;
    int64_t first;
    const char* second_day; // empty: same day as the first
  };
  // POSIX zone strings count hours west of UTC, so "XXX-1" is an hour ahead and "YYY+5" is five
  // hours behind. The letters are only labels.
  const Case cases[] = {
      {"UTC0", at_22_59_utc, ""},
      {"XXX-1", at_22_59_utc, "Thursday, March 5, 2026"}, // an hour ahead: 23:59 then 00:01
      {"UTC0", at_23_59_utc, "Thursday, March 5, 2026"},
      {"YYY+5", at_23_59_utc, ""}, // five hours behind: 18:59 then 19:01
  };
  for (const Case& c : cases) {
    // Made anew for each case and destroyed at the end of the turn, so the next case starts from
    // the original zone.
    TimeZone zone(c.zone);
    const ChatMessage first = message(1, 3, c.first);
    // 120'000 ms is below the five-minute limit, so only the day text can differ between cases.
    const ChatMessage second = message(2, 3, c.first + 120'000);
    const rooms::MessageItem row = rooms::build_message_row(second, &first);
    EXPECT_EQ(row.day, c.second_day) << c.zone << " " << c.first;
    EXPECT_FALSE(row.header);
    EXPECT_FALSE(rooms::build_message_row(first, nullptr).day.isEmpty());
  }
}

TEST(Avatar, InitialUsesFullUpperCaseAndColourFollowsTheId) {
  struct Case {
    const char* name;
    const char* initial;
  };
  // The initial is the first code point, upper-cased in full: one letter can become two, as with
  // "SS", and a character outside the basic plane must not be cut in half. An empty name gives an
  // empty initial.
  const Case cases[] = {{"\u00dfigrid", "SS"},
                        {"", ""},
                        {"\u00b5", "\u039c"},
                        {"\u00ff", "\u0178"},
                        {"zoe", "Z"},
                        {"\u4e2d\u6587", "\u4e2d"},
                        {"\U0001F600x", "\U0001F600"},
                        {"\u0101b", "\u0100"}};
  for (const Case& c : cases)
    EXPECT_EQ(rooms::initial_upper({1, c.name}).initial.toStdString(), c.initial) << c.name;
  EXPECT_EQ(rooms::author_colour(3), QColor(0xe7, 0x7f, 0xb3));
  EXPECT_EQ(rooms::author_colour(-3), QColor(0xe7, 0x7f, 0xb3));
  EXPECT_EQ(rooms::author_colour(8), QColor(0x7c, 0x8c, 0xff));
  // INT64_MIN has no positive counterpart in int64_t, so simply negating it would overflow.
  // Sharing a colour with 8 fits a choice by magnitude modulo eight, where both leave 0.
  EXPECT_EQ(rooms::author_colour(INT64_MIN), QColor(0x7c, 0x8c, 0xff));
  EXPECT_EQ(rooms::author_colour(7), QColor(0xf0, 0x7f, 0x73));
}

TEST(Markdown, StylesTextAndNeverFetches) {
  struct Case {
    const char* markdown;
    const char* styled;
  };
  // HTML typed by the user is escaped and shown as text, and an image shrinks to its description,
  // so no image tag reaches the output. Link targets are escaped as well: & becomes &amp; and a
  // quote becomes &quot;, which keeps the quote from ending the href. A single newline becomes a
  // line break.
  const Case cases[] = {
      {"a **b** c", "<p>a <b>b</b> c</p>"},
      {"*i* and `x < y`", "<p><i>i</i> and <code>x &lt; y</code></p>"},
      {"see [the docs](https://example.org/?a=1&b=\"2\")",
       "<p>see <a href=\"https://example.org/?a=1&amp;b=&quot;2&quot;\">the docs</a></p>"},
      {"<https://example.org>", "<p><a href=\"https://example.org\">https://example.org</a></p>"},
      {"<b>bold?</b> <img src=x onerror=y>",
       "<p>&lt;b&gt;bold?&lt;/b&gt; &lt;img src=x onerror=y&gt;</p>"},
      {"<div>\nblock\n</div>", "<p>&lt;div&gt;<br>block<br>&lt;/div&gt;</p>"},
      {"![a cat](https://example.org/cat.png)", "<p>a cat</p>"},
      {"one\ntwo", "<p>one<br>two</p>"},
      {"```\nint x;\n```", "<pre>int x;\n</pre>"},
      {"- a\n- b", "<ul><li>a</li><li>b</li></ul>"},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rooms::markdown_to_styled_text(c.markdown), c.styled) << c.markdown;
  // The plain variant escapes HTML but leaves Markdown signs as typed.
  EXPECT_EQ(rooms::plain_paragraph("**a** <b>"), "<p>**a** &lt;b&gt;</p>");
}

} // namespace
