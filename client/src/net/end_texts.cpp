/*
 * Puts an address or a cause into fixed sentences to make the errors the user reads. The sentences
 * add their own full stop, so a cause should come without one. connection_end_text picks a
 * sentence by how the connection closed and passes text that may come from the peer through
 * lossy_utf8, which keeps the result valid UTF-8.
 */
#include "client/src/net/end_texts.h"

#include <algorithm>
#include <fmt/format.h>

namespace tarvi_client::net {

tarvi::Error name_not_found_error(std::string_view address, std::string cause) {
  return tarvi::Error(fmt::format("Can't find {}: {}.", address, cause));
}

tarvi::Error no_addresses_error(std::string_view address) {
  return tarvi::Error(fmt::format("Can't find {}.", address));
}

tarvi::Error network_unusable_error(std::string cause) {
  return tarvi::Error(fmt::format("Can't use the network: {}.", cause));
}

// A bare phrase without a full stop, so its text can serve as the cause in cannot_connect_error.
tarvi::Error no_certificate_error() {
  return tarvi::Error("no certificate");
}

tarvi::Error no_answer_error(std::string_view address) {
  return tarvi::Error(fmt::format("No answer from {}. Is the server running?", address));
}

tarvi::Error cannot_connect_error(std::string_view address, std::string cause) {
  return tarvi::Error(fmt::format("Can't connect to {}: {}.", address, cause));
}

tarvi::Error other_version_error() {
  return tarvi::Error(
      "The server speaks another version of tarvi: it or this app needs an update.");
}

tarvi::Error posing_error(std::string_view address, const tarvi_common::net::Fingerprint& now) {
  return tarvi::Error(fmt::format(
      "The server at {} isn't the one you know: someone may be posing as it. Your password "
      "wasn't sent. If its owner says it was set up anew, remove it from tarvi's settings file. "
      "It now has the fingerprint {}.",
      address, now.text()));
}

tarvi::Error server_ended_error() {
  return tarvi::Error("The server ended the connection.");
}

tarvi::Error no_sense_error(std::string_view wire_error) {
  return tarvi::Error(fmt::format("The server makes no sense: {}.", wire_error));
}

tarvi::Error connection_end_text(const std::optional<tarvi_common::net::CloseReason>& reason) {
  using tarvi_common::net::CloseKind;
  if (!reason)
    return server_ended_error();
  switch (reason->kind) {
  case CloseKind::ApplicationClosed: {
    std::string text = lossy_utf8(reason->reason);
    // The sentence below ends with its own full stop: "Full." gives "Full" here. A reason of
    // nothing but full stops becomes empty and gets the plain text, as an empty one does.
    while (text.ends_with('.'))
      text.pop_back();
    if (text.empty())
      return server_ended_error();
    return tarvi::Error(fmt::format("The server ended the connection: {}.", text));
  }
  case CloseKind::Reset:
  case CloseKind::TimedOut:
    return tarvi::Error("The connection to the server was lost.");
  default:
    // The transport's text may hold the peer's reason phrase, which need not be UTF-8.
    return tarvi::Error(
        fmt::format("The connection to the server broke: {}.", lossy_utf8(reason->text())));
  }
}

std::string lossy_utf8(std::string_view bytes) {
  static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  auto byte = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  std::string out;
  size_t i = 0;
  while (i < bytes.size()) {
    unsigned char lead = byte(i);
    // The length the lead byte promises. 0 marks a byte that cannot start a sequence: a stray
    // continuation byte, C0 and C1 (overlong forms only), or F5 and above.
    size_t length = lead < 0x80                    ? 1
                    : lead >= 0xC2 && lead <= 0xDF ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    // The second byte's range rules out overlong forms, surrogates and points past U+10FFFF.
    unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    // k counts the bytes accepted so far, the lead included. It stops short of length at a wrong
    // byte or at the end of the input, and stays 1 when length is 0.
    size_t k = 1;
    for (; k < length && i + k < bytes.size(); ++k) {
      unsigned char next = byte(i + k);
      if (k == 1 ? (next < low || next > high) : (next & 0xC0) != 0x80)
        break;
    }
    if (length == 0 || k < length) {
      // The longest valid start of a broken sequence becomes one replacement character.
      out += REPLACEMENT;
      // k is at least 1, so the loop always advances, and the byte that broke the sequence is read
      // again as a lead. E2 82 41 stops with k = 2: one replacement, then "A" is kept. ED A0 80, a
      // surrogate, fails at its second byte and gives three replacements, one for each byte.
      i += k;
      continue;
    }
    out.append(bytes.substr(i, length));
    i += length;
  }
  return out;
}

} // namespace tarvi_client::net
