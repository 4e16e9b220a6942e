// client.toml as any hand or program may leave it. Whatever the text, what reads as settings
// is written in a form that reads back as the same settings, and writing that again gives the
// same text.
#include "client/src/app/settings_text.h"
#include "fuzz/fuzz_input.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

// Equal, with a volume compared bit for bit so that a NaN equals itself.
bool same(tarvi_client::app::Settings a, tarvi_client::app::Settings b) {
  if (std::bit_cast<uint32_t>(a.screen.volume) != std::bit_cast<uint32_t>(b.screen.volume))
    return false;
  a.screen.volume = b.screen.volume = 0;
  return a == b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto settings = tarvi_client::app::read_settings_text(text);
  if (!settings)
    return 0;
  auto written = tarvi_client::app::settings_text(*settings);
  auto back = tarvi_client::app::read_settings_text(written);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(same(*back, *settings));
  FUZZ_CHECK(tarvi_client::app::settings_text(*back) == written);
  return 0;
}
