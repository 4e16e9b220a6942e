// Chat text as any server may send it, turned into the message rows' styled text. Whatever
// the text, only our own small set of tags comes out: no image, and no tag of the input.
#include "client/src/rooms/markdown.h"
#include "fuzz/fuzz_input.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

bool is_our_tag(std::string_view tag) {
  static constexpr std::string_view TAGS[] = {
      "p",   "/p", "b",   "/b", "i",   "/i", "code", "/code", "pre",        "/pre",        "br",
      "hr",  "li", "/li", "ul", "/ul", "ol", "/ol",  "/a",    "blockquote", "/blockquote", "h1",
      "/h1", "h2", "/h2", "h3", "/h3", "h4", "/h4",  "h5",    "/h5",        "h6",          "/h6"};
  for (std::string_view ours : TAGS)
    if (tag == ours)
      return true;
  return tag.starts_with("a href=\"") || tag.starts_with("ol start=\"");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string styled = tarvi_client::rooms::markdown_to_styled_text(text);
  for (std::size_t at = styled.find('<'); at != std::string::npos; at = styled.find('<', at + 1)) {
    const std::size_t end = styled.find('>', at);
    FUZZ_CHECK(end != std::string::npos);
    const std::string_view tag(styled.data() + at + 1, end - at - 1);
    FUZZ_CHECK(is_our_tag(tag));
    // Inside our tags, quotes only delimit attribute values we escaped.
    FUZZ_CHECK(tag.find('<') == std::string_view::npos);
  }
  return 0;
}
