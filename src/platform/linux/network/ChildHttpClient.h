// The HTTP client of the tray app: each request runs in a short-lived child, the fetch
// helper `stillhand-fetch` (see FetchMode.h), which does the TLS and network work and writes
// the body to a pipe or a file of ours. So TLS, Qt Network and their threads never load into
// the tray app: it doesn't even link them. The child keeps every rule of
// the Qt client: https only, redirects too, 15 s without a sign of life, the body cap.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/Http.h"

namespace stillhand::platform {

inline constexpr const char* kFetchHelperName = "stillhand-fetch";

// Where the fetch helper of the program at `executable` is: beside it (Stillhand.app, a
// build folder), else in ../libexec/stillhand (an installed package). Beside it when neither
// exists, so the request fails as unreachable.
std::filesystem::path fetchHelperFor(const std::filesystem::path& executable);

class ChildHttpClient final : public HttpClient {
 public:
  // Each request runs `program` (an absolute path) with `leadingArgs`, then "--fetch", the
  // address and the cap. By default the fetch helper of the running program.
  explicit ChildHttpClient(std::string program = {}, std::vector<std::string> leadingArgs = {});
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
