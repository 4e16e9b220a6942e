/*
 * Filters the window facts down to shareable windows and builds their entries, keeping the given
 * order. The tests on type, state, desktop and size come before the title is decoded, and a title
 * that trims to nothing counts as none. The program's name is asked for last, through a callback,
 * and only for a window that passed the tests and has a process id.
 */
#include "screen/src/sources/list_windows.h"

#include <algorithm>
#include <filesystem>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace tarvi_screen::sources {

namespace {

constexpr uint32_t ALL_DESKTOPS = 0xFFFFFFFF;

bool has(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Windows that stand beside a program's main window rather than for it.
bool is_tool(const tarvi::capture::WindowFacts& w) {
  // One matching type is enough, even when the window also lists ordinary types.
  static constexpr std::string_view TOOL_TYPES[] = {
      "_NET_WM_WINDOW_TYPE_UTILITY",      "_NET_WM_WINDOW_TYPE_TOOLBAR",
      "_NET_WM_WINDOW_TYPE_MENU",         "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
      "_NET_WM_WINDOW_TYPE_POPUP_MENU",   "_NET_WM_WINDOW_TYPE_TOOLTIP",
      "_NET_WM_WINDOW_TYPE_NOTIFICATION", "_NET_WM_WINDOW_TYPE_COMBO",
      "_NET_WM_WINDOW_TYPE_DND",          "_NET_WM_WINDOW_TYPE_SPLASH"};
  for (auto t : TOOL_TYPES)
    if (has(w.types, t))
      return true;
  return has(w.states, "_NET_WM_STATE_SKIP_TASKBAR");
}

bool is_shell(const tarvi::capture::WindowFacts& w) {
  return has(w.types, "_NET_WM_WINDOW_TYPE_DESKTOP") || has(w.types, "_NET_WM_WINDOW_TYPE_DOCK");
}

// When either desktop number is unknown the window counts as here, so missing facts never hide it.
// With current desktop 1, a window on 2 is skipped, and one marked ALL_DESKTOPS stays.
bool on_another_desktop(const tarvi::capture::WindowFacts& w, std::optional<uint32_t> current) {
  return current && w.desktop && *w.desktop != ALL_DESKTOPS && *w.desktop != *current;
}

} // namespace

// The limit counts code points, not UTF-16 units, so a cut never splits a surrogate pair. The cut
// comes before the trimming, so a long title with leading spaces ends up shorter than 255.
std::string window_title(const std::string& bytes, bool utf8) {
  icu::UnicodeString text =
      utf8 ? icu::UnicodeString::fromUTF8(bytes)
           : icu::UnicodeString(bytes.data(), int32_t(bytes.size()), "ISO-8859-1");
  // At most 255 characters.
  if (text.countChar32() > 255)
    text.truncate(text.moveIndex32(0, 255));
  // The test against end stops the walk in a title of white space alone, which then gives "".
  int32_t begin = 0, end = text.length();
  while (begin < end && u_isUWhiteSpace(text.char32At(begin)))
    begin = text.moveIndex32(begin, 1);
  while (end > begin && u_isUWhiteSpace(text.char32At(text.moveIndex32(end, -1))))
    end = text.moveIndex32(end, -1);
  std::string out;
  text.tempSubStringBetween(begin, end).toUTF8String(out);
  return out;
}

std::string program_name_from_path(const std::string& path) {
  // Without a slash, npos + 1 wraps to 0 and the whole path is kept.
  std::string base = path.substr(path.find_last_of('/') + 1);
  if (base.size() >= 4 && base.ends_with(".exe"))
    base.resize(base.size() - 4);
  if (base.empty())
    return "";
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(base);
  // Only the first code point is upper-cased, so the rest keeps its case: "ßtool" becomes
  // "SStool".
  const int32_t first = text.moveIndex32(0, 1);
  icu::UnicodeString head = text.tempSubString(0, first);
  head.toUpper(); // full mapping: may give several characters
  std::string out;
  (head + text.tempSubString(first)).toUTF8String(out);
  return out;
}

std::string program_name(uint32_t pid) {
  std::error_code error;
  // The error_code overload doesn't throw when the process has ended or its link may not be read.
  const auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  if (error)
    return "";
  return program_name_from_path(target.string());
}

std::vector<SourceEntry> list_windows(const tarvi::capture::WindowFactsList& facts,
                                      uint32_t own_pid, const ProgramName& name_of) {
  std::vector<SourceEntry> out;
  for (const auto& w : facts.windows) {
    if (is_tool(w) || !w.viewable || has(w.states, "_NET_WM_STATE_HIDDEN") || !w.has_geometry ||
        on_another_desktop(w, facts.current_desktop) || is_shell(w))
      continue;
    // Summed in 64 bits so that the frame's borders can't wrap the size. A window 60 wide with
    // borders of 2 and 2 counts as 64 and passes, while 63 is skipped.
    uint64_t width = w.width, height = w.height;
    if (w.frame) {
      width += uint64_t((*w.frame)[0]) + (*w.frame)[1];
      height += uint64_t((*w.frame)[2]) + (*w.frame)[3];
    }
    if (width <= 63 || height <= 63)
      continue;
    if (w.pid && *w.pid == own_pid)
      continue;
    std::string title = w.title ? window_title(*w.title, w.title_is_utf8) : "";
    if (title.empty())
      continue;
    out.push_back({{capture::CaptureSource::Kind::Window, w.id},
                   std::move(title),
                   w.pid ? name_of(*w.pid) : std::string()});
  }
  return out;
}

} // namespace tarvi_screen::sources
