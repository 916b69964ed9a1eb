// A scripted HTTP client: requests wait until the test answers them, one at a time in the
// order they were made, on the test's thread (standing in for the network's thread).
#pragma once

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Http.h"

namespace stillhand::platform::fake {

class FakeHttpClient final : public HttpClient {
 public:
  struct Request {
    std::string url;
    std::uint64_t maxBytes = 0;
    bool download = false;
  };

  void get(const std::string& url, std::uint64_t maxBytes, BodyHandler done) override;
  void download(const std::string& url, std::uint64_t maxBytes, FileHandler done) override;

  std::size_t pending() const;
  // Every request made so far, answered or not.
  std::vector<Request> requests() const;

  // Answers a waiting request (the oldest, or the one at index `which` among those
  // waiting) with this body, or with nothing. As with the real client, a body over the
  // request's cap counts as nothing. A download gets a temporary file holding the body,
  // removed once its handler returns.
  void respond(std::optional<std::string> body, std::size_t which = 0);
  // Answers the oldest waiting download with this path as it stands (it may not exist).
  void respondWithPath(const std::filesystem::path& file);

 private:
  struct Waiting {
    Request request;
    BodyHandler body;
    FileHandler file;
  };
  Waiting take(std::size_t which);

  mutable std::mutex mutex_;
  std::deque<Waiting> waiting_;
  std::vector<Request> made_;
};

FakeHttpClient& fakeHttpClient();

}  // namespace stillhand::platform::fake
