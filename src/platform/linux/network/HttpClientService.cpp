#include "platform/linux/network/ChildHttpClient.h"

namespace stillhand::platform {

HttpClient& httpClient() {
  // Never destroyed: a request's thread may still be finishing when the program ends.
  static ChildHttpClient* const client = new ChildHttpClient;
  return *client;
}

}  // namespace stillhand::platform
