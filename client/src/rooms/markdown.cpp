/*
 * Parses chat text with cmark and walks the node tree, appending a tag when a container node is
 * entered and its counterpart when it is left. Message text and link targets pass through
 * append_escaped, so the only tags in the result are those that render and its helpers write. If
 * cmark returns null for the tree or the iterator, the whole input becomes one escaped paragraph
 * instead.
 */
#include "client/src/rooms/markdown.h"

#include <cmark.h>
#include <memory>

namespace tarvi_client::rooms {
namespace {

// Works byte by byte, which suits UTF-8: the bytes of a multi-byte character are all 0x80 or above
// and match none of the cases. The quote is escaped because the same function fills the href
// attribute.
void append_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    default:
      out += c;
    }
  }
}

// Literal text that keeps its line breaks (raw HTML blocks shown as typed).
void append_escaped_lines(std::string& out, std::string_view text) {
  // Trailing newlines would otherwise end the paragraph with empty lines.
  while (!text.empty() && text.back() == '\n')
    text.remove_suffix(1);
  // For "a\nb" the first pass finds the newline at 1, appends "a" and a break, and sets start to
  // 2; the second finds none, appends "b" and stops. Empty text runs one pass that adds nothing.
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    append_escaped(out, text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos)
      break;
    out += "<br>";
    start = end + 1;
  }
}

// The view points into memory the node owns, so it must not outlive the document.
std::string_view literal(cmark_node* node) {
  const char* text = cmark_node_get_literal(node);
  return text ? std::string_view(text) : std::string_view();
}

// Only the direct parent counts: a paragraph inside a quote inside a list item keeps its tags. The
// tree does not change during the walk, so entering and leaving get the same answer and the tags
// stay paired.
bool in_tight_list(cmark_node* paragraph) {
  cmark_node* item = cmark_node_parent(paragraph);
  if (!item || cmark_node_get_type(item) != CMARK_NODE_ITEM)
    return false;
  cmark_node* list = cmark_node_parent(item);
  return list && cmark_node_get_list_tight(list);
}

// The cmark iterator reports leaf nodes, such as text, code and breaks, on entering only, so their
// cases write the opening and closing tag together and ignore entering.
void render(std::string& out, cmark_node* node, bool entering) {
  switch (cmark_node_get_type(node)) {
  case CMARK_NODE_DOCUMENT:
    break;
  case CMARK_NODE_BLOCK_QUOTE:
    out += entering ? "<blockquote>" : "</blockquote>";
    break;
  case CMARK_NODE_LIST: {
    const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
    if (!entering) {
      out += ordered ? "</ol>" : "</ul>";
    } else if (ordered && cmark_node_get_list_start(node) != 1) {
      // A list that begins with "3." keeps its number through the start attribute; 1 is the
      // default and needs none.
      out += "<ol start=\"" + std::to_string(cmark_node_get_list_start(node)) + "\">";
    } else {
      out += ordered ? "<ol>" : "<ul>";
    }
    break;
  }
  case CMARK_NODE_ITEM:
    out += entering ? "<li>" : "</li>";
    break;
  case CMARK_NODE_CODE_BLOCK:
    out += "<pre>";
    append_escaped(out, literal(node));
    out += "</pre>";
    break;
  case CMARK_NODE_HTML_BLOCK:
    out += "<p>";
    append_escaped_lines(out, literal(node));
    out += "</p>";
    break;
  case CMARK_NODE_PARAGRAPH:
    if (!in_tight_list(node))
      out += entering ? "<p>" : "</p>";
    break;
  case CMARK_NODE_HEADING: {
    const std::string level = std::to_string(cmark_node_get_heading_level(node));
    out += (entering ? "<h" : "</h") + level + ">";
    break;
  }
  case CMARK_NODE_THEMATIC_BREAK:
    out += "<hr>";
    break;
  case CMARK_NODE_TEXT:
  case CMARK_NODE_HTML_INLINE:
    append_escaped(out, literal(node));
    break;
  case CMARK_NODE_SOFTBREAK:
  case CMARK_NODE_LINEBREAK:
    out += "<br>";
    break;
  case CMARK_NODE_CODE:
    out += "<code>";
    append_escaped(out, literal(node));
    out += "</code>";
    break;
  case CMARK_NODE_EMPH:
    out += entering ? "<i>" : "</i>";
    break;
  case CMARK_NODE_STRONG:
    out += entering ? "<b>" : "</b>";
    break;
  case CMARK_NODE_LINK:
    if (entering) {
      const char* url = cmark_node_get_url(node);
      out += "<a href=\"";
      append_escaped(out, url ? url : "");
      out += "\">";
    } else {
      out += "</a>";
    }
    break;
  case CMARK_NODE_IMAGE:
    break; // only its description, the children, is shown
  default:
    break;
  }
}

// Freeing the root document node frees the whole tree below it, so only the root is held by a
// unique_ptr.
struct NodeDeleter {
  void operator()(cmark_node* node) const { cmark_node_free(node); }
};
struct IterDeleter {
  void operator()(cmark_iter* iter) const { cmark_iter_free(iter); }
};

} // namespace

std::string plain_paragraph(std::string_view text) {
  std::string out = "<p>";
  append_escaped_lines(out, text);
  out += "</p>";
  return out;
}

std::string markdown_to_styled_text(std::string_view markdown) {
  std::unique_ptr<cmark_node, NodeDeleter> document(
      cmark_parse_document(markdown.data(), markdown.size(), CMARK_OPT_VALIDATE_UTF8));
  if (!document)
    return plain_paragraph(markdown);
  // Declared after the document, so it is freed before the tree it points into.
  std::unique_ptr<cmark_iter, IterDeleter> iter(cmark_iter_new(document.get()));
  if (!iter)
    return plain_paragraph(markdown);
  std::string out;
  for (cmark_event_type event; (event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;)
    render(out, cmark_iter_get_node(iter.get()), event == CMARK_EVENT_ENTER);
  return out;
}

} // namespace tarvi_client::rooms
