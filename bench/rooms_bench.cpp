// The UI thread's cost of what arrives most often: a talking report in a full voice room (only
// changed member rows are rewritten), a new chat message at the bottom (one row), and the
// rows of a history page (Markdown and two local times per row).
#include "client/src/rooms/message_rows.h"
#include "client/src/rooms/server_model.h"

#include <benchmark/benchmark.h>

namespace {

namespace rooms = tarvi_client::rooms;
namespace wire = tarvi_common::wire;

wire::ServerMessage::Welcome full_voice_room(int members) {
  wire::ServerMessage::Welcome welcome{
      {1, "ada"}, 1, {{1, "Lobby", wire::RoomKind::Text}, {2, "Chat", wire::RoomKind::Voice}}, {}};
  for (int i = 1; i <= members; ++i)
    welcome.members.push_back(
        {static_cast<uint16_t>(i), {i, "member" + std::to_string(i)}, 2, false, false, {}});
  return welcome;
}

void TalkingReport(benchmark::State& state) {
  rooms::ServerModel model =
      rooms::make_server_model(full_voice_room(static_cast<int>(state.range(0))));
  bool talking = false;
  for (auto _ : state) {
    talking = !talking;
    rooms::apply_talking(model, 7, talking);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(TalkingReport)->Arg(8)->Arg(64);

std::map<int64_t, wire::ChatMessage> history(int count) {
  std::map<int64_t, wire::ChatMessage> by_id;
  for (int i = 0; i < count; ++i)
    by_id[i] = {i,
                1,
                {i % 3, "author"},
                1'772'633'100'000 + i * 61'000,
                "a **message** with `code` and [a link](https://example.org) number " +
                    std::to_string(i)};
  return by_id;
}

void NewestMessageRow(benchmark::State& state) {
  const auto by_id = history(500);
  for (auto _ : state)
    benchmark::DoNotOptimize(rooms::append_message_row(by_id));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(NewestMessageRow);

void HistoryPageRows(benchmark::State& state) {
  const auto by_id = history(50);
  for (auto _ : state)
    benchmark::DoNotOptimize(rooms::build_rows(by_id));
  state.SetItemsProcessed(state.iterations() * 50);
}
BENCHMARK(HistoryPageRows);

} // namespace
