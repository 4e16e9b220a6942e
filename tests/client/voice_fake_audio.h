/*
 * Stands in for the audio devices, the voice link and the event receiver, and keeps what each was
 * given for the test to inspect. Both open calls of FakeAudio end in record(), which stores the
 * format and callbacks and returns a stream sharing an atomic flag with the stored entry.
 * Destroying the stream clears the flag, so the history outlives the streams and still tells which
 * are open. Each recorder has its own mutex, and a test that touches the fields directly while a
 * sound thread runs must hold it too.
 */
#pragma once
// Fake audio devices for the voice tests: a device list the test edits, streams that record
// their opening and closing, and the callbacks the engine gave them, which the test can call.
#include "client/src/core/voice_link.h"
#include "client/src/voice/audio_backend.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace voice_test {

using tarvi::audio::Device;
using tarvi::audio::StreamError;
using tarvi::audio::StreamErrorKind;

struct FakeAudio : tarvi_client::voice::AudioBackend {
  // This name hides the base class's Opened, the result type of the open calls, which is why those
  // are written AudioBackend::Opened.
  struct Opened {
    std::string device;
    bool capture = false;
    tarvi::audio::StreamFormat format;
    std::shared_ptr<std::atomic<bool>> open;
    tarvi::audio::PlaybackCallback play;
    tarvi::audio::CaptureCallback capture_data;
    tarvi::audio::ErrorCallback error;
    std::shared_ptr<tarvi::audio::PlaybackRest> rest;
  };
  struct Stream : tarvi_client::voice::OpenStream {
    explicit Stream(std::shared_ptr<std::atomic<bool>> o) : open(std::move(o)) {}
    // Runs without the mutex, so the flag has to be atomic: open_count may read it at the same
    // moment.
    ~Stream() override { *open = false; }
    std::shared_ptr<std::atomic<bool>> open;
  };

  std::mutex m; // guards everything below: the "sound" thread opens, the test looks
  std::vector<Device> list;
  std::string default_sink, default_source;
  std::optional<StreamError> fail_playback, fail_capture;
  std::vector<Opened> opened;

  static Device device(std::string name, bool input, std::uint32_t rate = 48000,
                       std::uint16_t channels = 2) {
    return Device{std::move(name), "Fake", input, {channels, rate}};
  }

  std::expected<std::vector<Device>, StreamError> devices() override {
    std::lock_guard lock(m);
    return list;
  }
  std::expected<std::optional<Device>, StreamError> default_device(bool input) override {
    std::lock_guard lock(m);
    // Name and direction must both match. When nothing does, the result is an empty optional, not
    // an error.
    for (const Device& d : list)
      if (d.input == input && d.name == (input ? default_source : default_sink))
        return std::optional<Device>(d);
    return std::optional<Device>();
  }
  AudioBackend::Opened open_playback(const Device& d, tarvi::audio::StreamFormat f,
                                     tarvi::audio::PlaybackCallback data,
                                     tarvi::audio::ErrorCallback error,
                                     std::shared_ptr<tarvi::audio::PlaybackRest> rest) override {
    std::lock_guard lock(m);
    // The failure is not used up: every later open fails as well until the test resets the field.
    // Failed opens leave no entry in opened.
    if (fail_playback)
      return std::unexpected(*fail_playback);
    return record(d, f, false, std::move(data), {}, std::move(error), std::move(rest));
  }
  AudioBackend::Opened open_capture(const Device& d, tarvi::audio::StreamFormat f,
                                    tarvi::audio::CaptureCallback data,
                                    tarvi::audio::ErrorCallback error) override {
    std::lock_guard lock(m);
    if (fail_capture)
      return std::unexpected(*fail_capture);
    // A 44100 Hz microphone asked for 48000 Hz fails here, while open_playback takes any rate.
    if (f.rate != d.format.rate) // like the real layer: capture is never converted
      return std::unexpected(StreamError{StreamErrorKind::ConfigurationNotSupported, {}});
    return record(d, f, true, {}, std::move(data), std::move(error), nullptr);
  }

  // Streams of one kind still open.
  int open_count(bool capture) {
    std::lock_guard lock(m);
    int n = 0;
    for (const Opened& o : opened)
      n += (o.capture == capture && *o.open) ? 1 : 0;
    return n;
  }
  // Searches from the newest entry back, closed streams included. It returns a copy, so the test
  // can call the callbacks after the lock is released.
  std::optional<Opened> last(bool capture) {
    std::lock_guard lock(m);
    for (auto it = opened.rbegin(); it != opened.rend(); ++it)
      if (it->capture == capture)
        return *it;
    return std::nullopt;
  }

private:
  // The caller must already hold m, which is not recursive, so locking again here would deadlock.
  AudioBackend::Opened record(const Device& d, tarvi::audio::StreamFormat f, bool capture,
                              tarvi::audio::PlaybackCallback play,
                              tarvi::audio::CaptureCallback data, tarvi::audio::ErrorCallback error,
                              std::shared_ptr<tarvi::audio::PlaybackRest> rest) {
    auto flag = std::make_shared<std::atomic<bool>>(true);
    opened.push_back(Opened{d.name, capture, f, flag, std::move(play), std::move(data),
                            std::move(error), std::move(rest)});
    return std::make_unique<Stream>(flag);
  }
};

struct RecordingLink : tarvi_client::voice::VoiceLink {
  std::mutex m;
  std::vector<std::vector<std::uint8_t>> sent;
  void send_unless_full(tarvi_common::wire::SharedBytes d) override {
    std::lock_guard lock(m);
    // Copies the bytes out of the shared buffer. This link is never full, so nothing is dropped.
    sent.push_back(*d);
  }
  std::size_t count() {
    std::lock_guard lock(m);
    return sent.size();
  }
};

struct RecordingEvents : tarvi_client::voice::VoiceEvents {
  std::mutex m;
  std::vector<std::pair<std::uint16_t, bool>> talking_events;
  std::vector<std::string> problems;
  void talking(std::uint16_t peer, bool on) override {
    std::lock_guard lock(m);
    talking_events.push_back({peer, on});
  }
  void sound_problem(std::string text) override {
    std::lock_guard lock(m);
    problems.push_back(std::move(text));
  }
};

} // namespace voice_test
