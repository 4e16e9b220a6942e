/*
 * Collects the raw properties and state of the top-level windows, one window after another.
 * Windows can vanish at any point in between: one whose attributes can't be read is left out,
 * while a property that is missing leaves its field at the default.
 */
#include "platform/src/capture/window_facts.h"

#include <algorithm>

namespace tarvi::capture {

namespace {

// Each name costs a round trip; an atom the server can't name is skipped, so the result may be
// shorter than the property.
std::vector<std::string> atom_names(const XConnection& x, const std::optional<Property>& p) {
  std::vector<std::string> out;
  if (!p || p->format != 32)
    return out;
  xcb_connection_t* c = x.get();
  for (uint32_t a : p->words()) {
    Reply<xcb_get_atom_name_reply_t> r(
        xcb_get_atom_name_reply(c, xcb_get_atom_name(c, a), nullptr));
    if (r)
      out.emplace_back(xcb_get_atom_name_name(r.get()),
                       size_t(xcb_get_atom_name_name_length(r.get())));
  }
  return out;
}

std::optional<uint32_t> cardinal(const std::optional<Property>& p) {
  if (!p || p->format != 32 || p->bytes.size() < 4)
    return std::nullopt;
  return p->words()[0];
}

std::vector<uint32_t> top_level_windows(const XConnection& x) {
  xcb_connection_t* c = x.get();
  std::vector<uint32_t> ids;
  if (auto stacking = x.property(x.root(), x.atom("_NET_CLIENT_LIST_STACKING"));
      stacking && stacking->format == 32) {
    // A list that is present but empty is taken as it stands; the root's children are asked for
    // only when the property is missing or not 32-bit.
    ids = stacking->words();
  } else {
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, x.root()), nullptr));
    if (tree) {
      const xcb_window_t* children = xcb_query_tree_children(tree.get());
      ids.assign(children, children + xcb_query_tree_children_length(tree.get()));
    }
  }
  // Both lists run from the bottom of the stack to its top.
  std::reverse(ids.begin(), ids.end());
  return ids;
}

} // namespace

WindowFactsList list_window_facts(const XConnection& x) {
  xcb_connection_t* c = x.get();
  WindowFactsList list;
  list.current_desktop = cardinal(x.property(x.root(), x.atom("_NET_CURRENT_DESKTOP")));
  const xcb_atom_t net_wm_name = x.atom("_NET_WM_NAME"), utf8 = x.atom("UTF8_STRING");
  const xcb_atom_t type = x.atom("_NET_WM_WINDOW_TYPE"), state = x.atom("_NET_WM_STATE");
  const xcb_atom_t desktop = x.atom("_NET_WM_DESKTOP"), frame = x.atom("_NET_FRAME_EXTENTS");
  const xcb_atom_t pid = x.atom("_NET_WM_PID");
  for (uint32_t id : top_level_windows(x)) {
    WindowFacts f;
    f.id = id;
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr));
    if (!attributes)
      continue; // gone meanwhile
    f.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr));
    // The window may be gone by now; it then stays in the list with has_geometry false and size 0.
    if (g) {
      f.has_geometry = true;
      f.width = g->width;
      f.height = g->height;
    }
    if (auto t = x.property(id, net_wm_name, 256)) {
      f.title = std::string(t->bytes.begin(), t->bytes.end());
    } else if (auto w = x.property(id, XCB_ATOM_WM_NAME, 256)) {
      f.title = std::string(w->bytes.begin(), w->bytes.end());
      // UTF-8 only if the property's type says so; the flag keeps its default of true for the
      // branch above.
      f.title_is_utf8 = w->type == utf8;
    }
    f.types = atom_names(x, x.property(id, type));
    f.states = atom_names(x, x.property(id, state));
    f.desktop = cardinal(x.property(id, desktop));
    if (auto e = x.property(id, frame); e && e->format == 32 && e->bytes.size() >= 16) {
      auto w = e->words();
      f.frame = std::array<uint32_t, 4>{w[0], w[1], w[2], w[3]};
    }
    f.pid = cardinal(x.property(id, pid));
    if (auto cls = x.property(id, XCB_ATOM_WM_CLASS, 64)) {
      // "instance\0class\0"
      std::string both(cls->bytes.begin(), cls->bytes.end());
      // For "xterm" and "XTerm", each ended by a null, the nulls are at 5 and 11, so the class is
      // the 11 - 5 - 1 = 5 bytes from 6. Without a closing null the length comes out huge and
      // substr stops at the end.
      const auto nul = both.find('\0');
      if (nul != std::string::npos)
        f.wm_class = both.substr(nul + 1, both.find('\0', nul + 1) - nul - 1);
    }
    list.windows.push_back(std::move(f));
  }
  return list;
}

} // namespace tarvi::capture
