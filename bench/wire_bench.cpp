// Throughput of the stream codec on its heaviest message and its most frequent one.
#include "common/src/wire/client_message_codec.h"
#include "common/src/wire/message_reader.h"

#include <benchmark/benchmark.h>
#include <string>

using namespace tarvi_common::wire;

namespace {

// A history batch of 500 chat messages of typical length, as one frame.
std::vector<uint8_t> history_frame() {
  // Author ids cycle through 0 to 6: for i = 8 the message id is 1'000'008 and the author is 1,
  // "member1", one second after the message before.
  ServerMessage::History history{42, {}, true};
  for (int64_t i = 0; i < 500; ++i)
    history.messages.push_back({1'000'000 + i,
                                42,
                                {i % 7, "member" + std::to_string(i % 7)},
                                1'766'000'000'000 + i * 1000,
                                "A message with **some** Markdown, a [link](https://example.org) "
                                "and an ümlaut, number " +
                                    std::to_string(i)});
  return *encode_server_message(history);
}

void decode_history(benchmark::State& state) {
  const auto frame = history_frame();
  for (auto _ : state) {
    // A fresh reader each pass keeps buffered bytes from carrying over; making it counts towards
    // the measured time.
    MessageReader reader;
    reader.push(frame);
    auto outcome = reader.next_message();
    benchmark::DoNotOptimize(outcome);
    if (!std::holds_alternative<ServerMessage>(outcome))
      state.SkipWithError("the history did not decode");
  }
  // Each pass takes in the same frame, so passes times its size gives the total.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(decode_history);

void encode_post(benchmark::State& state) {
  // The check mark takes three bytes in UTF-8, so the text is 202 characters but 204 bytes.
  const ClientMessage post = ClientMessage::Post{42, std::string(200, 'x') + " ✓"};
  size_t bytes = 0;
  for (auto _ : state) {
    auto frame = encode_client_message(post);
    // Sums the encoded frames' sizes, not the text's length.
    bytes += frame->size();
    benchmark::DoNotOptimize(frame);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(encode_post);

} // namespace
