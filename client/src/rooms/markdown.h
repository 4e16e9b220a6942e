#pragma once
// Chat text written in Markdown, turned into the styled text the message rows show.
#include <string>
#include <string_view>

namespace tarvi_client::rooms {

// Paragraphs, emphasis, code, lists, quotes and links become the small HTML set that Qt's
// styled text reads. Raw HTML in the message shows as the text it is, and an image shows as
// its description: a message never makes the client fetch anything. Line breaks inside a
// paragraph are kept as typed. When the text cannot be read, it comes back as one plain
// paragraph.
std::string markdown_to_styled_text(std::string_view markdown);

// The text as one plain paragraph, with every special character escaped.
std::string plain_paragraph(std::string_view text);

} // namespace tarvi_client::rooms
