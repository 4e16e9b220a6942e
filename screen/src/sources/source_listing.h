#pragma once
// The body of the source-listing thread that the share dialog starts each time it opens: it
// sends the list of monitors and windows at once, then the small picture of each source in
// turn, and stops early when the receiver is gone. A source without a small picture stays
// listed without one; the failure is only logged.
#include "platform/src/error.h"
#include "screen/src/sources/source_entry.h"

#include <functional>

namespace tarvi_screen::sources {

// What a listing is made of; the X11 parts by default, fakes in tests.
struct ListingParts {
  std::function<tarvi::Result<std::vector<SourceEntry>>()> monitors;
  std::function<std::vector<SourceEntry>()> windows;
  std::function<tarvi::Result<SourcePicture>(const SourceEntry&)> picture;
};
ListingParts x11_listing_parts();

// `send` gives false once the receiver is gone; `wanted` says whether it is still there.
void run_source_listing(const std::function<bool(SourceMessage)>& send,
                        const std::function<bool()>& wanted,
                        const ListingParts& parts = x11_listing_parts());

} // namespace tarvi_screen::sources
