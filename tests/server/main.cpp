// tarvi-test-server: grows with the transport and session work.
#include <cstdio>

int main() {
  std::puts("tarvi-test-server: nothing to serve yet");
  return 0;
}
