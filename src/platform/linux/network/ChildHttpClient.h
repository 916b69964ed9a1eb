// The HTTP client of the tray app: each request runs in a short-lived child, the program
// itself in its fetch mode (see FetchMode.h), which does the TLS and network work and writes
// the body to a pipe or a file of ours. So TLS, Qt Network and their threads are gone again
// once a request ends, and the tray app's memory with them. The child keeps every rule of
// the Qt client: https only, redirects too, 15 s without a sign of life, the body cap.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Http.h"

namespace stillhand::platform {

class ChildHttpClient final : public HttpClient {
 public:
  // Each request runs `program` (an absolute path, or /proc/self/exe for ourselves) with
  // `leadingArgs`, then "--fetch", the address and the cap.
  explicit ChildHttpClient(std::string program = "/proc/self/exe",
                           std::vector<std::string> leadingArgs = {});
  // Ends the children still running and waits for their handlers; those requests complete
  // no more.
  ~ChildHttpClient() override;
  ChildHttpClient(const ChildHttpClient&) = delete;
  ChildHttpClient& operator=(const ChildHttpClient&) = delete;

  // The handlers run on a thread of the request's own.
  void get(const std::string& url, std::uint64_t maxBytes, BodyHandler done) override;
  // The body goes to a file of mode 0600 with a random name in $TMPDIR (or /tmp), removed
  // once the handler returns.
  void download(const std::string& url, std::uint64_t maxBytes, FileHandler done) override;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace stillhand::platform
