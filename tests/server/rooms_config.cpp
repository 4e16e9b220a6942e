/*
 * Reads the room list from TOML. read_rooms loads a file and passes its text to parse_rooms, which
 * stops at the first bad room, so a caller gets the full list or an error.
 */
#include "tests/server/rooms_config.h"

#include <fstream>
#include <set>
#include <sstream>
#include <toml++/toml.h>

namespace tarvi_test_server {

using tarvi_common::wire::Room;
using tarvi_common::wire::RoomKind;

tarvi::Result<std::vector<Room>> parse_rooms(std::string_view toml_text) {
  toml::table table;
  try {
    // toml++ reports bad syntax by throwing; the exception is turned into a Result here.
    table = toml::parse(toml_text);
  } catch (const toml::parse_error& error) {
    return tarvi::fail(std::string(error.description()));
  }
  // Null both when the key is absent and when it isn't an array.
  const toml::array* list = table["room"].as_array();
  if (!list)
    return tarvi::fail("there is no [[room]]");
  std::vector<Room> rooms;
  std::set<int64_t> ids;
  int64_t next_id = 1;
  for (size_t i = 0; i < list->size(); ++i) {
    std::string where = "room " + std::to_string(i + 1);
    const toml::table* entry = list->get(i)->as_table();
    if (!entry)
      return tarvi::fail(where + " is not a table");
    auto name = (*entry)["name"].value<std::string>();
    if (!name || name->empty())
      return tarvi::fail(where + " has no name");
    // A missing kind, or one that isn't a string, counts as text.
    std::string kind = (*entry)["kind"].value_or<std::string>("text");
    Room room;
    room.name = *name;
    if (kind == "text")
      room.kind = RoomKind::Text;
    else if (kind == "voice")
      room.kind = RoomKind::Voice;
    else
      return tarvi::fail(where + " has the kind \"" + kind + "\"; it must be text or voice");
    // A room without an id gets one more than the room before it: none, 10, none gives 1, 10, 11.
    room.id = (*entry)["id"].value_or(next_id);
    // Counting on can also run into an id given earlier: 2, 1, none gives 2, 1, 2, and the third
    // room fails.
    if (!ids.insert(room.id).second)
      return tarvi::fail(where + " has the id " + std::to_string(room.id) + " of another room");
    next_id = room.id + 1;
    rooms.push_back(std::move(room));
  }
  return rooms;
}

tarvi::Result<std::vector<Room>> read_rooms(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in)
    return tarvi::fail("can't read " + file.string());
  std::stringstream text;
  text << in.rdbuf();
  auto rooms = parse_rooms(text.str());
  // parse_rooms knows only the text, so the file's name is added to the error here.
  if (!rooms)
    return std::unexpected(std::move(rooms).error().context(file.string()));
  return rooms;
}

std::vector<Room> default_rooms() {
  return {{1, "general", RoomKind::Text}, {2, "voice", RoomKind::Voice}};
}

} // namespace tarvi_test_server
