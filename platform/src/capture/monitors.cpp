/*
 * Asks the X server for its monitors and copies them into plain values, so nothing returned points
 * into a reply; find_monitor() then searches such a list by handle.
 */
#include "platform/src/capture/monitors.h"

#include <xcb/randr.h>

namespace tarvi::capture {

Result<std::vector<Monitor>> list_monitors(const XConnection& x) {
  xcb_connection_t* c = x.get();
  Reply<xcb_randr_query_version_reply_t> version(
      xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
  if (!version || version->major_version < 1 ||
      (version->major_version == 1 && version->minor_version < 5))
    return fail("the X server lacks RandR 1.5");
  // The last 1 asks for active monitors only.
  Reply<xcb_randr_get_monitors_reply_t> reply(
      xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, x.root(), 1), nullptr));
  if (!reply)
    return fail("the X server doesn't list its monitors");
  std::vector<Monitor> out;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
       xcb_randr_monitor_info_next(&it)) {
    const xcb_randr_output_t* outputs = xcb_randr_monitor_info_outputs(it.data);
    // The output ids lie inside the reply, which is freed on return, so the vector takes a copy of
    // the range; it is empty for a monitor with no outputs.
    out.push_back(Monitor{it.data->name,
                          it.data->x,
                          it.data->y,
                          it.data->width,
                          it.data->height,
                          it.data->primary != 0,
                          {outputs, outputs + xcb_randr_monitor_info_outputs_length(it.data)}});
  }
  return out;
}

// Returns a copy, so the result outlives the list.
std::optional<Monitor> find_monitor(const std::vector<Monitor>& monitors, uint64_t handle) {
  for (const Monitor& m : monitors)
    if (m.handle == handle)
      return m;
  return std::nullopt;
}

} // namespace tarvi::capture
