#pragma once
// A share's records with a recording status callback and a Renditions of one pass over them,
// for tests of the rendition choice, pacing and rate adaptation.
#include "common/src/video/audience.h"
#include "common/src/video/broadcast.h"
#include "screen/src/share/renditions/renditions.h"
#include "tests/screen/scripted_encoder.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace tarvi_test {

using tarvi_common::wire::Quality;
using tarvi_screen::share::Clock;
using tarvi_screen::share::Rendition;
using tarvi_screen::share::Renditions;

// Keeps every request; answers nothing.
class RecordingOpener : public tarvi_screen::encoder::EncoderOpener {
public:
  bool send(tarvi_screen::encoder::EncoderRequest request) override {
    requests.push_back(std::move(request));
    return true;
  }
  std::optional<tarvi_screen::encoder::EncoderReply> try_receive() override { return std::nullopt; }
  bool closed() const override { return false; }

  std::vector<tarvi_screen::encoder::EncoderRequest> requests;
};

struct ShareRecords {
  explicit ShareRecords(uint32_t bitrate = 20'000'000, uint32_t capture_rate = 60)
      : audience(std::make_shared<tarvi_common::video::Audience>(
            tarvi_common::video::make_wake_event())),
        broadcast(std::make_shared<tarvi_common::video::Broadcast>(
            1, nullptr,
            [this](const tarvi_common::video::ShareStatus& s) { statuses.push_back(s); })),
        renditions(audience, broadcast, bitrate, capture_rate,
                   std::chrono::nanoseconds(1'000'000'000 / capture_rate)),
        t0(broadcast->created) {}

  void watch(uint16_t peer, Quality wish) { watch_requested(*audience, peer, wish, false); }
  tarvi_common::video::Viewer& viewer(uint16_t peer) { return *audience->find(peer); }
  bool choose(std::optional<tarvi_screen::encoder::PictureSize> picture =
                  tarvi_screen::encoder::PictureSize{1920, 1080}) {
    return choose_renditions(renditions, picture, now);
  }
  Rendition& rendition_of(uint16_t peer) {
    for (auto& r : renditions.renditions)
      for (auto& s : r->viewers)
        if (s.peer == peer)
          return *r;
    ADD_FAILURE() << "peer " << peer << " has no rendition";
    return *renditions.renditions.front();
  }
  tarvi_screen::share::ViewerSendState& state_of(uint16_t peer) {
    for (auto& s : rendition_of(peer).viewers)
      if (s.peer == peer)
        return s;
    return rendition_of(peer).viewers.front();
  }
  std::vector<Quality> qualities() const {
    std::vector<Quality> out;
    for (const auto& r : renditions.renditions)
      out.push_back(r->quality);
    return out;
  }

  std::vector<tarvi_common::video::ShareStatus> statuses;
  std::shared_ptr<tarvi_common::video::Audience> audience;
  std::shared_ptr<tarvi_common::video::Broadcast> broadcast;
  Renditions renditions;
  Clock::time_point t0;
  Clock::time_point now = t0;
  std::shared_ptr<EncoderLog> encoders = std::make_shared<EncoderLog>();
};

struct ShareFixture : ShareRecords, ::testing::Test {
  using ShareRecords::ShareRecords;
};

} // namespace tarvi_test
