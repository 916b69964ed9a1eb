/*
 * Holds HTTP requests until a test answers them. get() and download() each add a request to made_,
 * the lasting record, and to waiting_, from which take() removes it when answered. One mutex
 * guards both lists, and handlers run on the answering thread.
 */
#include "platform/fake/FakeHttpClient.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

namespace stillhand::platform::fake {

void FakeHttpClient::get(const std::string& url, std::uint64_t maxBytes, BodyHandler done) {
  std::lock_guard lock(mutex_);
  Request request{url, maxBytes, false};
  made_.push_back(request);
  waiting_.push_back({request, std::move(done), nullptr});
}

void FakeHttpClient::download(const std::string& url, std::uint64_t maxBytes, FileHandler done) {
  std::lock_guard lock(mutex_);
  Request request{url, maxBytes, true};
  made_.push_back(request);
  // Just one handler is set per request; the download flag tells respond() which.
  waiting_.push_back({request, nullptr, std::move(done)});
}

std::size_t FakeHttpClient::pending() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

std::vector<FakeHttpClient::Request> FakeHttpClient::requests() const {
  std::lock_guard lock(mutex_);
  return made_;
}

// Returns with the mutex released, so a handler can make a new request without deadlock. Later
// indexes shift down: with A, B, C waiting, taking 1 yields B and leaves C at 1.
FakeHttpClient::Waiting FakeHttpClient::take(std::size_t which) {
  std::lock_guard lock(mutex_);
  if (which >= waiting_.size()) throw std::logic_error("FakeHttpClient: no such request waits");
  Waiting w = std::move(waiting_[which]);
  waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(which));
  return w;
}

void FakeHttpClient::respond(std::optional<std::string> body, std::size_t which) {
  Waiting w = take(which);
  // The cap is inclusive: with maxBytes 10, a body of 10 bytes passes and one of 11 becomes
  // nothing.
  if (body && body->size() > w.request.maxBytes) body.reset();
  if (!w.request.download) {
    w.body(std::move(body));
    return;
  }
  if (!body) {
    w.file(std::nullopt);
    return;
  }
  std::string name = (std::filesystem::temp_directory_path() / "stillhand-fake-XXXXXX").string();
  // mkstemp replaces the X's in place, so from here name is the real path.
  const int fd = ::mkstemp(name.data());
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "mkstemp " + name);
  const bool written =
      ::write(fd, body->data(), body->size()) == static_cast<ssize_t>(body->size());
  ::close(fd);
  if (!written) throw std::runtime_error("FakeHttpClient: cannot write " + name);
  w.file(std::filesystem::path(name));
  std::filesystem::remove(name);
}

// Neither the size cap nor the clean-up of respond() applies: the file is passed on unread and
// stays.
void FakeHttpClient::respondWithPath(const std::filesystem::path& file) {
  Waiting w = take(0);
  if (!w.request.download)
    throw std::logic_error("FakeHttpClient: the oldest request is no download");
  w.file(file);
}

FakeHttpClient& fakeHttpClient() {
  static FakeHttpClient client;
  return client;
}

}  // namespace stillhand::platform::fake

namespace stillhand::platform {
HttpClient& httpClient() {
  return fake::fakeHttpClient();
}
}  // namespace stillhand::platform
