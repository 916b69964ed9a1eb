#include "platform/linux/network/ChildHttpClient.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include "platform/linux/network/FetchMode.h"
#include "platform/linux/process/PosixProcesses.h"

namespace stillhand::platform {

struct ChildHttpClient::Shared {
  std::string program;
  std::vector<std::string> leadingArgs;

  std::mutex mutex;
  std::condition_variable idle;
  bool closed = false;
  int active = 0;               // requests whose handler may still run
  std::vector<pid_t> children;  // running now

  // One request from start to end, on its own thread: starts the child writing to
  // `output`, lets `collect` read what it needs while it runs, and returns whether the
  // child said the whole body arrived. False too once the client is gone.
  template <typename Collect>
  bool fetch(const std::string& url, std::uint64_t maxBytes, int output, Collect&& collect) {
    std::vector<std::string> args = leadingArgs;
    args.insert(args.end(), {std::string(kFetchOption), url, std::to_string(maxBytes)});
    pid_t pid = 0;
    {
      std::lock_guard lock(mutex);
      if (closed) return false;
      if (startWithOutput(program, args, output, pid) != 0) return false;
      children.push_back(pid);
    }
    const bool collected = collect(pid);
    const int status = waitForExit(pid);
    std::lock_guard lock(mutex);
    children.erase(std::find(children.begin(), children.end(), pid));
    return collected && status == 0 && !closed;
  }

  // Once the client is going away, handlers are no longer called.
  bool isClosed() {
    std::lock_guard lock(mutex);
    return closed;
  }
};

namespace {

// Runs `work` on a thread of its own, counted, so the client's destructor can wait for it.
// The thread keeps the shared part alive to its very end.
template <typename Work>
void spawnThread(const std::shared_ptr<ChildHttpClient::Shared>& shared, Work&& work) {
  {
    std::lock_guard lock(shared->mutex);
    ++shared->active;
  }
  auto end = [shared] {
    std::lock_guard lock(shared->mutex);
    --shared->active;
    shared->idle.notify_all();
  };
  try {
    std::thread([work = std::forward<Work>(work), end]() mutable {
      work();
      end();
    }).detach();
  } catch (...) {
    // No thread to be had: the request fails here instead.
    end();
    throw;
  }
}

}  // namespace

std::filesystem::path fetchHelperFor(const std::filesystem::path& executable) {
  const std::filesystem::path dir = executable.parent_path();
  const std::filesystem::path candidates[] = {
      dir / kFetchHelperName,
      dir / ".." / "libexec" / "stillhand" / kFetchHelperName,
  };
  for (const auto& candidate : candidates) {
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return candidates[0];
}

ChildHttpClient::ChildHttpClient(std::string program, std::vector<std::string> leadingArgs)
    : shared_(std::make_shared<Shared>()) {
  if (program.empty()) {
    // The running program's own place, never PATH or the environment.
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    program = ec ? std::string() : fetchHelperFor(exe).string();
  }
  shared_->program = std::move(program);
  shared_->leadingArgs = std::move(leadingArgs);
}

ChildHttpClient::~ChildHttpClient() {
  std::unique_lock lock(shared_->mutex);
  shared_->closed = true;
  for (const pid_t pid : shared_->children)
    ::kill(pid, SIGKILL);
  shared_->idle.wait(lock, [this] { return shared_->active == 0; });
}

void ChildHttpClient::get(const std::string& url, std::uint64_t maxBytes, BodyHandler done) {
  auto work = [shared = shared_, url, maxBytes, done] {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      if (!shared->isClosed()) done(std::nullopt);
      return;
    }
    std::string body;
    const bool whole = shared->fetch(url, maxBytes, fds[1], [&](pid_t pid) {
      // Only the child writes now, so its end is the end of the body.
      ::close(std::exchange(fds[1], -1));
      char chunk[16 * 1024];
      bool fits = true;
      for (;;) {
        const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (body.size() + static_cast<std::size_t>(n) > maxBytes) {
          // The child keeps to the cap; one that does not is not listened to.
          fits = false;
          ::kill(pid, SIGKILL);
          break;
        }
        body.append(chunk, static_cast<std::size_t>(n));
      }
      return fits;
    });
    ::close(fds[0]);
    if (fds[1] >= 0) ::close(fds[1]);
    if (shared->isClosed()) return;
    if (whole) {
      done(std::move(body));
    } else {
      done(std::nullopt);
    }
  };
  try {
    spawnThread(shared_, std::move(work));
  } catch (...) {
    done(std::nullopt);
  }
}

void ChildHttpClient::download(const std::string& url, std::uint64_t maxBytes, FileHandler done) {
  auto work = [shared = shared_, url, maxBytes, done] {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string path = (std::filesystem::path(tmpdir && *tmpdir == '/' ? tmpdir : "/tmp") /
                        "stillhand-download-XXXXXX")
                           .string();
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
      if (!shared->isClosed()) done(std::nullopt);
      return;
    }
    const bool whole = shared->fetch(url, maxBytes, fd, [](pid_t) { return true; });
    struct stat st {};
    const bool fits = ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) <= maxBytes;
    ::close(fd);
    if (shared->isClosed()) {
      // Nobody to hand it to.
    } else if (whole && fits) {
      done(std::filesystem::path(path));
    } else {
      done(std::nullopt);
    }
    ::unlink(path.c_str());
  };
  try {
    spawnThread(shared_, std::move(work));
  } catch (...) {
    done(std::nullopt);
  }
}

}  // namespace stillhand::platform
