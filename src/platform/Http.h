// HTTP requests for the updater: the feed and the release archive. Requests run in the
// background; their completions arrive on a thread that is not the main thread, and the
// caller moves what it needs to the main queue before any state changes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace stillhand::platform {

// The whole body, or nothing when no complete body arrived (no connection, a time-out, a
// refused certificate, a body over the cap). The HTTP status is not a reason for nothing:
// an error page is a body like any other.
using BodyHandler = std::function<void(std::optional<std::string> body)>;
// A body saved to a temporary file, which exists only until the handler returns.
using FileHandler = std::function<void(std::optional<std::filesystem::path> file)>;

class HttpClient {
 public:
  // A request fails when nothing moves for this long.
  static constexpr std::chrono::seconds kTimeout{15};

  virtual ~HttpClient() = default;
  // GET over https only, always from the network (no local cache).
  virtual void get(const std::string& url, std::uint64_t maxBytes, BodyHandler done) = 0;
  // As get, but the body goes to a temporary file.
  virtual void download(const std::string& url, std::uint64_t maxBytes, FileHandler done) = 0;
};

// The client this build links: the program's own fetch mode in a child process in the app,
// a scripted one in tests.
HttpClient& httpClient();

}  // namespace stillhand::platform
