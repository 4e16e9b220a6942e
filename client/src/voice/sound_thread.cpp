/*
 * Runs the loop that keeps the audio devices in line with what the user wants. Each turn first
 * opens or closes devices to match the current state, then waits for one command and applies it.
 * Commands mostly just change flags or drop a stream; the following turn does the opening, so a
 * changed setting, a failed stream and a retry take the same path.
 */
#include "client/src/voice/sound_thread.h"

#include "client/src/voice/capture.h"
#include "platform/src/log.h"

#include <pthread.h>

namespace tarvi_client::voice {
namespace {

template <class... F> struct Overloaded : F... { using F::operator()...; };

} // namespace

SoundThread::SoundThread(VoiceCommandReceiver commands, VoiceCommandSender command_sender,
                         std::shared_ptr<SoundShared> shared, app::Audio audio, bool muted,
                         bool deafened, std::shared_ptr<AudioBackend> backend)
    : commands(std::move(commands)), command_sender(std::move(command_sender)),
      audio(std::move(audio)), shared(std::move(shared)), muted(muted), deafened(deafened),
      backend(std::move(backend)) {}

void stop_talking(SoundThread& t) {
  if (!t.microphone)
    return;
  // The stream goes before the lock is taken: the capture callback holds talk_lock, so closing the
  // stream under that lock could leave the two waiting for each other.
  t.microphone.reset(); // its callback no longer runs
  // build_capture_stream uses this time to advance the sequence over the pause.
  t.microphone_closed_at = t.now();
  {
    std::lock_guard lock(t.shared->talk_lock);
    if (t.shared->talk)
      end_burst_for_closing(*t.shared, *t.shared->talk);
  }
  t.shared->events->talking(t.shared->own_peer, false);
}

std::optional<std::chrono::seconds> open_or_close_devices(SoundThread& t) {
  std::string text;
  if (t.deafened) {
    // Once the stream is closed nothing plays the buffered voices, so they are dropped and no old
    // speech is heard after undeafening.
    t.speakers.reset();
    std::lock_guard lock(t.shared->speakers_lock);
    t.shared->speakers.map.clear();
  } else if (!t.speakers) {
    auto s = open_audio_device(t, AudioDirection::Speakers);
    if (s)
      t.speakers = std::move(*s);
    else
      text = s.error().text() + ".";
  }
  if (t.muted || t.deafened) {
    stop_talking(t);
  } else if (!t.microphone) {
    auto m = open_audio_device(t, AudioDirection::Microphone);
    // If both devices fail, the microphone's text replaces the speakers' text.
    if (m)
      t.microphone = std::move(*m);
    else
      text = m.error().text() + ". Nobody can hear you.";
  }
  // Retries that fail in the same way stay quiet, and an empty text tells the UI that the problem
  // is over.
  if (text != t.problem) {
    t.shared->events->sound_problem(text);
    t.problem = text;
  }
  if (text.empty())
    return std::nullopt;
  return DEVICE_RETRY;
}

bool handle_command(SoundThread& t, VoiceCommand command) {
  return std::visit(Overloaded{
                        [&](VoiceCommand::State& s) {
                          t.muted = s.muted;
                          t.deafened = s.deafened;
                          return true;
                        },
                        [&](VoiceCommand::Settings& s) {
                          // Compared before t.audio is overwritten below. Only a stream whose
                          // settings changed is closed.
                          if (s.audio.speakers != t.audio.speakers)
                            t.speakers.reset();
                          if (s.audio.microphone != t.audio.microphone ||
                              s.audio.keep_noise != t.audio.keep_noise) {
                            // stop_talking must come first: it ends the open burst through the
                            // talk state, and it takes the same non-recursive lock. The state is
                            // then dropped because it was built with the old keep_noise.
                            stop_talking(t);
                            std::lock_guard lock(t.shared->talk_lock);
                            t.shared->talk.reset();
                          }
                          t.audio = std::move(s.audio);
                          return true;
                        },
                        [&](VoiceCommand::StreamFailed& f) {
                          tarvi::log::target("tarvi_client::voice")
                              ->warn("{}: {}", direction_name(f.direction), f.error.text());
                          if (f.direction == AudioDirection::Speakers)
                            t.speakers.reset();
                          else
                            stop_talking(t);
                          return true;
                        },
                        [&](VoiceCommand::Stop&) { return false; },
                    },
                    command.value);
}

void finish_sound(SoundThread& t) {
  stop_talking(t);
  t.speakers.reset();
}

void run_sound_thread(SoundThread t) {
  // A default stop_token never requests a stop, so this loop ends by Stop or a closed queue.
  run_sound_thread_until(std::move(t), std::stop_token{});
}

void run_sound_thread_until(SoundThread t, std::stop_token stop) {
  pthread_setname_np(pthread_self(), "sound");
  while (!stop.stop_requested()) {
    std::optional<std::chrono::seconds> wait = open_or_close_devices(t);
    std::optional<SoundThread::Clock::time_point> deadline;
    if (wait)
      deadline = SoundThread::Clock::now() + *wait;
    auto received = t.commands.receive(deadline);
    if (std::holds_alternative<VoiceCommandQueue::Closed>(received))
      break;
    // The retry time ran out without a command: the next turn tries the devices again.
    if (std::holds_alternative<VoiceCommandQueue::Timeout>(received))
      continue;
    if (!handle_command(t, std::move(std::get<0>(received))))
      break;
  }
  // Reached from each way out of the loop, so an open burst is ended before the thread leaves.
  finish_sound(t);
}

} // namespace tarvi_client::voice
