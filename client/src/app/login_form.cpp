/*
 * Checks the log-in form and turns it into the message for the server, or into the text that tells
 * the user what is wrong. check_login_form cleans the address first and, for a sign-up, goes on to
 * is_name and is_password, which count characters rather than bytes. server_key gives the form
 * under which an address is stored in the settings.
 */
#include "client/src/app/login_form.h"

#include "client/src/rooms/unicode_text.h"

#include <algorithm>

namespace tarvi_client::app {
namespace {

namespace wire = tarvi_common::wire;
using rooms::count_scalars;
using rooms::to_scalars;
using rooms::trim_white_space;

constexpr std::size_t NAME_MIN = 2;
constexpr std::size_t NAME_MAX = 32;
constexpr std::size_t PASSWORD_MIN = 8;
constexpr std::size_t PASSWORD_MAX = 256;

bool is_name(std::string_view name) {
  // "Zoë" is 4 bytes in UTF-8 but 3 scalars, and the limits apply to the 3.
  const std::u32string scalars = to_scalars(name);
  if (scalars.size() < NAME_MIN || scalars.size() > NAME_MAX)
    return false;
  return std::all_of(scalars.begin(), scalars.end(), [](char32_t c) {
    return rooms::is_alphabetic(c) || rooms::is_number(c) || c == U'.' || c == U'-' || c == U'_';
  });
}

// Both limits count characters, as the refusal text says.
bool is_password(std::string_view password) {
  const std::size_t length = count_scalars(password);
  return length >= PASSWORD_MIN && length <= PASSWORD_MAX;
}

} // namespace

std::string clean_address(std::string_view typed) {
  std::string address = trim_white_space(typed);
  if (address.starts_with("https://"))
    address.erase(0, 8);
  while (address.ends_with('/'))
    address.pop_back();
  return address;
}

std::string server_key(std::string_view cleaned_address) {
  return rooms::to_lower(trim_white_space(cleaned_address));
}

std::expected<wire::ClientMessage, std::string> check_login_form(const LoginForm& form,
                                                                 bool sign_up) {
  const std::string address = clean_address(form.address);
  const std::string name = trim_white_space(form.user_name);
  if (address.empty())
    return std::unexpected("Which server? Its address is missing.");
  // The name goes out trimmed, the password exactly as typed, for a sign-up too.
  if (!sign_up)
    return wire::ClientMessage::LogIn{name, form.password};

  const std::string sign_up_password = trim_white_space(form.sign_up_password);
  // The first check that fails is the one reported: name, then password, then sign-up password.
  if (!is_name(name))
    return std::unexpected(wire::display_text(wire::Refusal::BadName));
  if (!is_password(form.password))
    return std::unexpected(wire::display_text(wire::Refusal::BadPassword));
  if (sign_up_password.empty())
    return std::unexpected("The sign-up password is missing. Ask whoever runs the server for it.");
  return wire::ClientMessage::SignUp{name, form.password, sign_up_password};
}

} // namespace tarvi_client::app
