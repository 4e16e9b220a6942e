// The program: client_main, then an end that runs no static destructors, since the thread
// "network" may still be running.
#include "client/src/app/client_main.h"
#include "platform/src/log.h"

#include <cstdio>
#include <cstdlib>

int main() {
  auto result = tarvi_client::app::client_main();
  tarvi::log::flush();
  std::fflush(stdout);
  if (!result) {
    std::fprintf(stderr, "Error: %s\n", result.error().text().c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }
  std::_Exit(0);
}
