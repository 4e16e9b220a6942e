#pragma once
// The log-in form's checks and the hello message it sends.
#include "common/src/wire/messages.h"

#include <expected>
#include <string>
#include <string_view>

namespace tarvi_client::app {

struct LoginForm {
  std::string address;
  std::string user_name;
  std::string password;
  std::string sign_up_password;
};

// The address as it is sent: trimmed, one leading "https://" (lower case only) and every
// trailing "/" dropped.
std::string clean_address(std::string_view typed);

// The key of a cleaned address in the settings' `servers` table: trimmed and lower-cased.
std::string server_key(std::string_view cleaned_address);

// The LogIn or SignUp message of the form, or the text that says what is wrong with it.
// A log-in is checked for its address only; the server judges names and passwords.
std::expected<tarvi_common::wire::ClientMessage, std::string>
check_login_form(const LoginForm& form, bool sign_up);

} // namespace tarvi_client::app
