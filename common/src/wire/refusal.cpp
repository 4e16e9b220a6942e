/*
 * Turns a refusal code into one fixed English sentence, with the same text for ServerError and for
 * a value outside the enumerators. The limits in the texts, such as 2 to 32 or 4000, are plain
 * literals, so a limit changed elsewhere has to be changed here too.
 */
#include "common/src/wire/messages.h"

namespace tarvi_common::wire {

std::string display_text(Refusal refusal) {
  switch (refusal) {
  case Refusal::BadName:
    return "Names have 2 to 32 letters, digits, dots, dashes or underscores.";
  case Refusal::BadPassword:
    return "Passwords have at least 8 characters (and at most 256).";
  case Refusal::WrongSignUpPassword:
    return "The sign-up password is wrong. Ask whoever runs the server for it.";
  case Refusal::NoNewAccounts:
    return "This server doesn't take new accounts.";
  case Refusal::NameTaken:
    return "That name is taken.";
  // One text covers both mistakes, so it doesn't reveal whether the name exists.
  case Refusal::WrongLogIn:
    return "The name or the password is wrong.";
  case Refusal::TooManyAttempts:
    return "Too many attempts. Try again in a few minutes.";
  case Refusal::BadMessage:
    return "Messages have 1 to 4000 characters.";
  case Refusal::NoSuchChannel:
    return "That channel doesn't exist.";
  case Refusal::ServerFull:
    return "The server is full.";
  case Refusal::ServerError:
    return "Something went wrong on the server.";
  }
  // Only values that passed decoding reach here; anything else is a programming error.
  return "Something went wrong on the server.";
}

} // namespace tarvi_common::wire
