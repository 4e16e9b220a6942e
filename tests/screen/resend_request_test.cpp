/*
 * Fills a Broadcast's history by hand, calls handle_resend_request on it directly and checks what
 * reaches the recording link. The fixture and the broadcast share that link, so each test reads
 * the sent datagrams, their headers and their sizes from the object the broadcast was given to
 * send through. The checks cover which shards are chosen, how copies are marked and how the byte
 * budget is spent.
 */
#include "common/src/datagram/shard_header.h"
#include "common/src/video/broadcast.h"
#include "screen/src/share/resend_request.h"
#include "tests/common/recording_link.h"

#include <gtest/gtest.h>

namespace {

using tarvi_common::datagram::ResendRequest;
using tarvi_common::datagram::ShardHeader;
using tarvi_common::datagram::ShardRange;
using tarvi_common::video::Broadcast;
using tarvi_common::video::SharedBytes;
using tarvi_screen::share::handle_resend_request;

// A broadcast whose history holds one picture (layer 1, number 7) of `originals` originals
// and `recoveries` recovery shards, each datagram 20 + 1140 bytes with its index in byte 20.
struct Resends : ::testing::Test {
  Resends() : link(std::make_shared<tarvi_test::RecordingLink>()) {
    broadcast = std::make_shared<Broadcast>(5, link, nullptr);
  }
  // Appends to the history without replacing anything, and the number is fixed at 7, so a second
  // call with the same layer leaves two pictures that match the same request.
  void keep_picture(uint16_t originals, uint16_t recoveries, uint8_t layer = 1) {
    tarvi_common::video::SentPicture p;
    p.number = 7;
    p.layer = layer;
    p.originals = originals;
    for (uint16_t i = 0; i < originals + recoveries; ++i) {
      ShardHeader h{.peer = 5, .layer = layer, .originals = originals, .picture = 7};
      std::vector<uint8_t> d;
      std::vector<uint8_t> payload(1140, static_cast<uint8_t>(i));
      tarvi_common::datagram::write_video_datagram(d, h, i, payload);
      p.datagrams.emplace_back(SharedBytes(std::move(d)));
    }
    broadcast->history.pictures.push_back(std::move(p));
  }
  std::vector<uint16_t> sent_indices() {
    std::vector<uint16_t> out;
    for (const auto& h : link->headers)
      out.push_back(h.index);
    return out;
  }

  std::shared_ptr<tarvi_test::RecordingLink> link;
  std::shared_ptr<Broadcast> broadcast;
};

TEST_F(Resends, SendsOnlyKeptOriginalsAsFlaggedCopies) {
  keep_picture(5, 3);
  // Ranges include both ends. Of 3 to 9, slots 5 to 7 hold recovery shards and 8 and 9 do not
  // exist, so 3 and 4 remain.
  handle_resend_request(*broadcast, {.layer = 1, .picture = 7, .ranges = {{3, 9}}});
  EXPECT_EQ(sent_indices(), (std::vector<uint16_t>{3, 4}));
  const auto& kept = broadcast->history.pictures[0].datagrams;
  for (size_t k = 0; k < link->sent.size(); ++k) {
    std::vector<uint8_t> expected(kept[3 + k]->span().begin(), kept[3 + k]->span().end());
    // Bit 0 of byte 5 marks a resent datagram. It has to be set on a copy, since the kept datagram
    // may be asked for again.
    expected[5] |= 1;
    EXPECT_EQ(link->sent[k], expected) << "an exact copy with the resent bit";
    EXPECT_EQ(kept[3 + k]->span()[5], 0) << "the kept datagram stays unflagged";
  }
}

TEST_F(Resends, ServesTheFirst64RangesOnly) {
  keep_picture(100, 0);
  ResendRequest r{.layer = 1, .picture = 7};
  for (uint16_t i = 0; i < 70; ++i)
    r.ranges.push_back({i, i});
  handle_resend_request(*broadcast, r);
  ASSERT_EQ(link->headers.size(), 64u);
  EXPECT_EQ(link->headers.back().index, 63);
}

TEST_F(Resends, BudgetStopsAtTheFirstCopyItCannotPayFor) {
  keep_picture(3, 0);
  // Each copy costs its full 1160 bytes: the first leaves 2000 - 1160 = 840, too little for the
  // second, and the 840 stay unspent.
  broadcast->history.resend_budget = 2000;
  handle_resend_request(*broadcast, {.layer = 1, .picture = 7, .ranges = {{0, 2}}});
  EXPECT_EQ(link->sizes, (std::vector<size_t>{1160}));
  EXPECT_EQ(broadcast->history.resend_budget, 840u);
}

TEST_F(Resends, UnknownPicturesEmptySlotsAndHostileRangesSendNothingExtra) {
  keep_picture(4, 0);
  broadcast->history.pictures[0].datagrams[1].reset();
  struct Case {
    const char* what;
    ResendRequest request;
    std::vector<uint16_t> sent;
  };
  // 65535 is the largest uint16_t, so a uint16_t counter running up to and including it would wrap
  // and never finish.
  const Case cases[] = {
      {"another layer", {.layer = 2, .picture = 7, .ranges = {{0, 3}}}, {}},
      {"another picture", {.layer = 1, .picture = 8, .ranges = {{0, 3}}}, {}},
      {"empty slot skipped", {.layer = 1, .picture = 7, .ranges = {{0, 2}}}, {0, 2}},
      {"beyond the kept slots", {.layer = 1, .picture = 7, .ranges = {{3, 65535}}}, {3}},
      {"first after last", {.layer = 1, .picture = 7, .ranges = {{3, 1}}}, {}},
  };
  for (const Case& c : cases) {
    link->clear();
    broadcast->history.resend_budget = 131'072;
    handle_resend_request(*broadcast, c.request);
    EXPECT_EQ(sent_indices(), c.sent) << c.what;
  }
}

TEST_F(Resends, NewestPictureOfTheLayerAndNumberIsServed) {
  keep_picture(2, 0);
  keep_picture(3, 0); // the same layer and number again, after the layer was given anew
  // The older picture has only indices 0 and 1, so index 2 in the answer shows that the later
  // entry was used.
  handle_resend_request(*broadcast, {.layer = 1, .picture = 7, .ranges = {{0, 9}}});
  EXPECT_EQ(sent_indices(), (std::vector<uint16_t>{0, 1, 2}));
}

} // namespace
