#pragma once
// The windows that can be shared, from what the X server tells about them, in its order
// (topmost first). Skipped: tool windows (utility, menu, tooltip and the like, or kept off the
// task bar), windows not shown or minimised, windows on another desktop, windows whose frame
// is 63 pixels wide or high or less, the program's own windows, windows without a title, and
// the desktop and docks. The rest become entries named by their title, with their program's
// name as the detail.
#include "platform/src/capture/window_facts.h"
#include "screen/src/sources/source_entry.h"

#include <functional>
#include <string>
#include <vector>

namespace tarvi_screen::sources {

// The program's name for a process id ("" when unknown).
using ProgramName = std::function<std::string(uint32_t pid)>;

std::vector<SourceEntry> list_windows(const tarvi::capture::WindowFactsList& facts,
                                      uint32_t own_pid, const ProgramName& program_name);

// The title as shown: at most 255 characters, bad UTF-8 (or Latin-1 bytes) decoded with
// U+FFFD, Unicode white space trimmed at both ends.
std::string window_title(const std::string& bytes, bool utf8);

// From /proc/PID/exe: the base name of the program file, without a final ".exe", its first
// character upper-cased; "" when it can't be read.
std::string program_name(uint32_t pid);
// The same from a path.
std::string program_name_from_path(const std::string& path);

} // namespace tarvi_screen::sources
