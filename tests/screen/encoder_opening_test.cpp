// The thread "encoders": pictures per second, order of answers, closing while opening, answers
// nobody takes, and an opening that hangs.
#include "screen/src/encoder/opening/encoder_opening.h"

#include <future>
#include <gtest/gtest.h>

namespace tarvi_screen::encoder {
namespace {

using namespace std::chrono_literals;

// An encoder that only tells on which thread it was closed.
class TellingEncoder final : public Encoder {
public:
  // The callback must not be empty, since the destructor calls it unchecked, and whatever it
  // refers to must outlive the encoder.
  explicit TellingEncoder(std::function<void()> closed) : closed_(std::move(closed)) {}
  // Runs on whichever thread drops the last owner, which is how the tests learn where and when an
  // encoder was closed.
  ~TellingEncoder() override { closed_(); }
  EncoderKind kind() const override { return EncoderKind::MediaFoundation; }
  bool dynamic() const override { return false; }
  PictureSize max_size() const override { return {}; }
  const gpu::DeviceRef& device() const override { return device_; }
  uint32_t bitrate() const override { return 0; }
  uint32_t fps() const override { return 1; }
  void set_bitrate(uint32_t) override {}
  tarvi::Result<> retarget(const EncoderTarget&, const gpu::TextureRef&) override { return {}; }
  tarvi::Result<> release_input() override { return {}; }
  void request_key() override {}
  tarvi::Result<RangeAnswer> answer_lost_range(uint32_t, uint32_t) override {
    return RangeAnswer::NeedKey;
  }
  tarvi::Result<std::optional<CodedPicture>> encode(uint32_t, std::vector<uint8_t>&,
                                                    const PartialOutput&) override {
    return std::nullopt;
  }
  bool good_enough(double) const override { return true; }
  const ReferenceRing& ring() const override { return ring_; }

private:
  std::function<void()> closed_;
  gpu::DeviceRef device_;
  ReferenceRing ring_;
};

// The GPU and the input texture stay at their defaults; the opening functions in these tests look
// at the ticket and the rate at most.
EncoderRequest open_request(uint64_t ticket, uint32_t fps = 30) {
  EncoderRequest::Open o;
  o.ticket = ticket;
  o.target = {640, 360, 1'000'000, fps};
  return EncoderRequest{std::move(o)};
}

// Runs the opener's loop on the test's own thread with all three requests queued beforehand. The
// opening function empties the reply queue on each call, so it sees how many answers were given
// before it was asked: 0, 1, 2. Taking the requests as a batch would give 0 each time.
TEST(EncoderOpening, AnswersInOrderEachAfterTheLastWasAnsweredAndSignalled) {
  Channel<EncoderRequest> requests;
  Channel<EncoderReply> replies;
  auto wake = tarvi_common::video::make_wake_event();
  std::vector<uint32_t> fps_seen;
  std::vector<size_t> answered_before;
  std::vector<EncoderReply> answered;
  OpenEncoder open = [&](const EncoderRequest::Open& o) -> tarvi::Result<std::unique_ptr<Encoder>> {
    fps_seen.push_back(o.target.fps);
    while (auto r = replies.try_receive())
      answered.push_back(std::move(*r));
    answered_before.push_back(answered.size());
    // The failure sits in the middle to show that request 3 is still opened after it.
    if (o.ticket == 2)
      return tarvi::fail("the GPU (test) has no HEVC encoder");
    return std::unique_ptr<Encoder>(std::make_unique<TellingEncoder>([] {}));
  };
  requests.send(open_request(1, 0));
  requests.send(open_request(2));
  requests.send(open_request(3));
  // Closing first lets the loop return once the queue is drained; left open, the call below would
  // wait for more requests on this thread.
  requests.close();
  run_encoder_opener(requests, replies, *wake, open);
  // The third answer comes after the last opening, so it's still in the queue here.
  while (auto r = replies.try_receive())
    answered.push_back(std::move(*r));

  EXPECT_EQ(fps_seen, (std::vector<uint32_t>{1, 30, 30})) << "0 pictures per second is 1";
  EXPECT_EQ(answered_before, (std::vector<size_t>{0, 1, 2})) << "one request at a time";
  ASSERT_EQ(answered.size(), 3u);
  for (uint64_t i = 0; i < 3; ++i)
    EXPECT_EQ(answered[i].ticket, i + 1);
  EXPECT_TRUE(answered[0].result);
  ASSERT_FALSE(answered[1].result);
  EXPECT_EQ(answered[1].result.error().text(), "the GPU (test) has no HEVC encoder");
  EXPECT_TRUE(wake->wait_for(0ms)) << "each answer wakes the thread \"share\"";
}

TEST(EncoderOpening, ClosingWhileOpeningStillQueuesTheAnswerAndEnds) {
  // The first promise tells the test that the opening is running, the second lets it finish. Each
  // can be set once, so the test sends a single request.
  std::promise<void> opening_started, closed;
  auto closed_future = closed.get_future();
  // Atomic because the encoder may be closed on the opener's thread while the test owns the flag.
  std::atomic<bool> encoder_closed{false};
  OpenEncoder open = [&](const EncoderRequest::Open&) -> tarvi::Result<std::unique_ptr<Encoder>> {
    opening_started.set_value();
    closed_future.wait();
    return std::unique_ptr<Encoder>(
        std::make_unique<TellingEncoder>([&] { encoder_closed = true; }));
  };
  auto wake = tarvi_common::video::make_wake_event();
  auto opener = ThreadEncoderOpener::start(wake, open);
  ASSERT_TRUE(opener);
  ASSERT_TRUE((*opener)->send(open_request(7)));
  // Without this wait the opener could be dropped before the request was taken, and the case of
  // closing during an opening would not be met.
  opening_started.get_future().wait();
  // A thread of its own has to end the opening, because the test's thread is held in reset() until
  // that happens.
  std::thread finisher([&] {
    std::this_thread::sleep_for(50ms);
    closed.set_value();
  });
  // Dropping the opener closes the request queue while the opening runs; it completes, its
  // answer is queued, the thread ends and the answer's encoder is closed.
  opener->reset();
  finisher.join();
  EXPECT_TRUE(encoder_closed);
}

TEST(EncoderOpening, AnAnswerNobodyTakesClosesItsEncoderOnTheEncodersThread) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<std::thread::id> closed_on;
  OpenEncoder open = [&](const EncoderRequest::Open&) -> tarvi::Result<std::unique_ptr<Encoder>> {
    released.wait();
    return std::unique_ptr<Encoder>(
        std::make_unique<TellingEncoder>([&] { closed_on.set_value(std::this_thread::get_id()); }));
  };
  // The last argument is the join limit. The opening can't finish before release is set, so 20 ms
  // is sure to run out.
  auto opener = ThreadEncoderOpener::start(tarvi_common::video::make_wake_event(), open, 20ms);
  ASSERT_TRUE(opener);
  (*opener)->send(open_request(1));
  // The opening hangs past the join limit: dropping the opener does not wait for it.
  const auto before = std::chrono::steady_clock::now();
  opener->reset();
  // Far above the 20 ms limit, so that a loaded machine doesn't fail the test, yet it still
  // catches a drop that waits for the opening.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  // Let go only after the drop, so the encoder is made when nobody is left to take the answer.
  release.set_value();
  auto id = closed_on.get_future();
  // A bounded wait, so an encoder that is never closed fails the test instead of hanging it.
  ASSERT_EQ(id.wait_for(5s), std::future_status::ready);
  EXPECT_NE(id.get(), std::this_thread::get_id());
}

// A close request owns its encoder, which is destroyed while the loop handles it. Nobody waits for
// that, so there must be neither a reply nor a wake-up.
TEST(EncoderOpening, ClosesEncodersSentBackWithoutAnswering) {
  Channel<EncoderRequest> requests;
  Channel<EncoderReply> replies;
  bool closed = false;
  requests.send(EncoderRequest{
      EncoderRequest::Close{std::make_unique<TellingEncoder>([&] { closed = true; })}});
  requests.close();
  auto wake = tarvi_common::video::make_wake_event();
  // Has to be passed but isn't expected to run: no open request was sent.
  run_encoder_opener(requests, replies, *wake, [](const EncoderRequest::Open&) {
    return tarvi::Result<std::unique_ptr<Encoder>>(tarvi::fail("not asked"));
  });
  EXPECT_TRUE(closed);
  EXPECT_TRUE(replies.empty());
  EXPECT_FALSE(wake->wait_for(0ms));
}

} // namespace
} // namespace tarvi_screen::encoder
