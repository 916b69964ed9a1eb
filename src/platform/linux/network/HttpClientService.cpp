#include "platform/linux/network/QtHttpClient.h"

namespace stillhand::platform {

HttpClient& httpClient() {
  // Never destroyed: its thread may still be finishing a request when the program ends.
  static QtHttpClient* const client = new QtHttpClient;
  return *client;
}

}  // namespace stillhand::platform
