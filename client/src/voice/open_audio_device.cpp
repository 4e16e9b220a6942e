/*
 * Finds the device for one direction and opens a stream on it, turning failures into text for the
 * user. open_audio_device looks the device up, checks that it works in the wanted direction and
 * hands the backend two callbacks: one for the samples and one for errors. Playback is tried at
 * 48,000 Hz only, while capture gets a second attempt at the device's own rate. Errors on a
 * running stream are either logged or sent back to the sound thread as a command, which closes the
 * stream there.
 */
#include "client/src/voice/capture.h"
#include "client/src/voice/playback.h"
#include "client/src/voice/sound_thread.h"
#include "platform/src/log.h"

#include <algorithm>
#include <cctype>

namespace tarvi_client::voice {
namespace {

bool same_host(std::string_view a, std::string_view b) {
  // The sizes are compared first because this form of std::equal reads as many characters from b
  // as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::expected<tarvi::audio::Device, tarvi::Error> find_device(SoundThread& t, AudioDirection d) {
  const bool speakers = d == AudioDirection::Speakers;
  const std::optional<std::string>& chosen = speakers ? t.audio.speakers : t.audio.microphone;
  if (!chosen) {
    auto def = t.backend->default_device(!speakers);
    // A failed query and a system without a default device give the user the same text.
    if (!def || !def->has_value())
      return std::unexpected(
          tarvi::Error(speakers ? "There are no speakers" : "There's no microphone"));
    return **def;
  }
  auto not_connected = [&] {
    return std::unexpected(tarvi::Error(speakers ? "The speakers you chose aren't connected"
                                                 : "The microphone you chose isn't connected"));
  };
  // A choice is stored as host:name and split at the first colon, so the name may hold colons
  // itself: "host:USB: Front" gives the name "USB: Front".
  const auto colon = chosen->find(':');
  if (colon == std::string::npos ||
      !same_host(std::string_view(*chosen).substr(0, colon), tarvi::audio::HOST_NAME))
    return not_connected();
  const std::string name = chosen->substr(colon + 1);
  auto devices = t.backend->devices();
  if (!devices)
    return not_connected();
  for (const auto& device : *devices)
    if (device.name == name)
      return device;
  return not_connected();
}

} // namespace

const char* direction_name(AudioDirection d) {
  return d == AudioDirection::Speakers ? "Speakers" : "Microphone";
}
const char* direction_word(AudioDirection d) {
  return d == AudioDirection::Speakers ? "speakers" : "microphone";
}

tarvi::Error device_error_text(const char* word, const tarvi::audio::StreamError& error) {
  if (error.kind == tarvi::audio::StreamErrorKind::PermissionDenied)
    return tarvi::Error(std::string("The system's privacy settings don't let tarvi use the ") +
                        word);
  return tarvi::Error(std::string("The ") + word + " can't be used: " + error.text());
}

void on_stream_error(const VoiceCommandSender& sender, AudioDirection direction,
                     const tarvi::audio::StreamError& error) {
  using K = tarvi::audio::StreamErrorKind;
  // These kinds leave the stream open, so a line in the log is enough.
  if (error.kind == K::RouteChanged || error.kind == K::RealTimeRefused ||
      error.kind == K::BufferUnderrunOrOverrun) {
    tarvi::log::target("tarvi_client::voice")
        ->warn("{}: {}", direction_name(direction), error.text());
    return;
  }
  // The stream isn't closed from inside its own callback: handle_command does that on the sound
  // thread, and the next turn opens it again.
  sender.send(VoiceCommand{VoiceCommand::StreamFailed{error, direction}});
}

std::expected<std::unique_ptr<OpenStream>, tarvi::audio::StreamError>
build_capture_stream(SoundThread& t, const tarvi::audio::Device& device, std::uint16_t channels,
                     std::uint32_t rate) {
  // A failed attempt (at 48,000 Hz, before the device's own rate) must not cost the state that
  // the next attempt keeps: its sequence goes on from where the microphone closed.
  std::optional<TalkState> replaced;
  std::optional<std::uint16_t> sequence_before;
  const auto closed_at = t.microphone_closed_at;
  {
    std::lock_guard lock(t.shared->talk_lock);
    // The talk state is tied to a sample rate. If the state kept from before runs at 44,100 Hz,
    // the attempt at 48,000 Hz sets it aside in `replaced`; when that attempt fails it is put
    // back, and the attempt at 44,100 Hz finds it again and keeps it.
    if (!t.shared->talk || t.shared->talk->device_rate != rate) {
      replaced = std::move(t.shared->talk);
      t.shared->talk.emplace(rate, t.audio.keep_noise);
    }
    // Read before advance_for_closed_time, so that a failed attempt can undo the advance.
    // Otherwise the next attempt would count the closed time twice.
    sequence_before = t.shared->talk->gate.sequence;
    if (t.microphone_closed_at) {
      advance_for_closed_time(*t.shared->talk, *t.microphone_closed_at, t.now());
      t.microphone_closed_at.reset();
    }
  }
  auto state = std::make_shared<CaptureState>(CaptureState{t.shared, channels, false});
  // The callbacks hold copies and a shared state, not a reference to t, so they don't depend on
  // where the SoundThread lives.
  VoiceCommandSender sender = t.command_sender;
  auto stream = t.backend->open_capture(
      device, {channels, rate},
      [state](std::span<const float> data) { on_capture_data(*state, data); },
      [sender](const tarvi::audio::StreamError& e) {
        on_stream_error(sender, AudioDirection::Microphone, e);
      });
  // Undoes the preparation: either the whole earlier state comes back or, if it was kept, just its
  // sequence. The closing time returns too, for the next attempt to count from.
  if (!stream) {
    std::lock_guard lock(t.shared->talk_lock);
    if (replaced)
      t.shared->talk = std::move(replaced);
    else if (t.shared->talk && sequence_before)
      t.shared->talk->gate.sequence = *sequence_before;
    t.microphone_closed_at = closed_at;
  }
  return stream;
}

std::expected<std::unique_ptr<OpenStream>, tarvi::Error> open_audio_device(SoundThread& t,
                                                                           AudioDirection d) {
  const char* word = direction_word(d);
  auto device = find_device(t, d);
  if (!device)
    return std::unexpected(device.error());
  if (d == AudioDirection::Speakers) {
    // The lookup by name doesn't check the direction, so it is checked here before the backend is
    // asked.
    if (device->input)
      return std::unexpected(
          device_error_text(word, {tarvi::audio::StreamErrorKind::OperationNotSupported,
                                   "Device does not support output"}));
    auto state =
        std::make_shared<PlaybackState>(PlaybackState{t.shared, device->format.channels, {}, {}});
    VoiceCommandSender sender = t.command_sender;
    auto stream = t.backend->open_playback(
        *device, {device->format.channels, 48000},
        [state](std::span<float> out) { on_playback_data(*state, out); },
        [sender](const tarvi::audio::StreamError& e) {
          on_stream_error(sender, AudioDirection::Speakers, e);
        },
        t.shared->speakers_rest);
    if (!stream)
      return std::unexpected(device_error_text(word, stream.error()));
    return std::move(*stream);
  }
  if (!device->input)
    return std::unexpected(
        device_error_text(word, {tarvi::audio::StreamErrorKind::OperationNotSupported,
                                 "Device does not support input"}));
  // 48,000 Hz comes first, and the device's own rate follows after any failure. If both fail, the
  // user sees the error of the second attempt.
  auto stream = build_capture_stream(t, *device, device->format.channels, 48000);
  if (!stream)
    stream = build_capture_stream(t, *device, device->format.channels, device->format.rate);
  if (!stream)
    return std::unexpected(device_error_text(word, stream.error()));
  return std::move(*stream);
}

} // namespace tarvi_client::voice
