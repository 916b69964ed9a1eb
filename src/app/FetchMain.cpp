// stillhand-fetch: the updater's network child (see FetchMode.h), a program of its own so
// that the tray app never links Qt Network, TLS or what they bring.
#include <cstdio>

#include "platform/linux/network/FetchMode.h"

int main(int argc, char** argv) {
  if (const auto status = stillhand::platform::fetchIfAsked(argc, argv)) return *status;
  std::fprintf(stderr, "stillhand-fetch: usage: stillhand-fetch --fetch HTTPS-ADDRESS MAXBYTES\n");
  return 2;
}
