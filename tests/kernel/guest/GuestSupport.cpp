/*
 * Runs the main loop for a time or until a condition holds, and hangs child output and event node
 * reading on it. Child and RawReader register a watch on their descriptor, so their lines and
 * events grow only while something pumps the loop or reads them directly. VirtualDevice makes
 * uinput devices and records their nodes in one shared set, which clonesOf consults to tell a
 * source device from another node of the same name. The remaining helpers run programs, sum up
 * recorded event streams and query sysfs and grabs.
 */
#include "GuestSupport.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>

#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <dirent.h>
#include <fcntl.h>
#include <libevdev/libevdev-uinput.h>
#include <spawn.h>
#include <unistd.h>

#include "platform/linux/evdev/InputNodes.h"
#include "platform/linux/evdev/LibevdevDevice.h"

extern char** environ;

namespace stillhand::guest {

platform::evdev::PollIoWatcher& loop() {
  return platform::evdev::pollIoWatcher();
}

void pump(Ms duration) {
  const auto end = Clock::now() + duration;
  for (;;) {
    // Rounded down to whole milliseconds, so the loop may end up to one millisecond early; pumpTo
    // waits in nanoseconds for callers that need it closer.
    const auto left = std::chrono::duration_cast<Ms>(end - Clock::now()).count();
    if (left <= 0) return;
    loop().runOnce(static_cast<int>(left));
  }
}

void pumpTo(Clock::time_point due) {
  for (auto left = due - Clock::now(); left.count() > 0; left = due - Clock::now())
    loop().runOnce(std::chrono::duration_cast<std::chrono::nanoseconds>(left));
}

bool pumpUntil(const std::function<bool()>& done, Ms limit) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    const auto left = std::chrono::duration_cast<Ms>(end - Clock::now()).count();
    // One last check, as the condition may have come true during the final pass.
    if (left <= 0) return done();
    // Passes are capped at 20 ms so that a condition no watched descriptor signals is still
    // noticed soon.
    loop().runOnce(static_cast<int>(std::min<long long>(left, 20)));
  }
  return true;
}

namespace {

// The pointers refer into the given strings, which must outlive the result and stay unchanged. The
// closing null is what posix_spawn needs to find the end.
std::vector<char*> argvOf(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const std::string& a : argv)
    out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Yields an empty string when the file cannot be opened, as when a device vanishes during a
// listing.
std::string readLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

int run(const std::vector<std::string>& argv) {
  pid_t pid = -1;
  auto args = argvOf(argv);
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  // A signal handler may interrupt the wait, which is then simply repeated.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal is reported the way a shell does it: SIGKILL, number 9, gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int run(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  pid_t pid = -1;
  auto args = argvOf(argv);
  auto env = argvOf(environment);
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), env.data()) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void settleUdev() {
  run({"/bin/udevadm", "settle", "--timeout=30"});
}

bool loadModule(const std::string& name) {
  // A module that already shows in sysfs needs no modprobe.
  if (access(("/sys/module/" + name).c_str(), F_OK) == 0) return true;
  return run({"/sbin/modprobe", name}) == 0;
}

// ---------------------------------------------------------------------------------------

Child::~Child() {
  if (pid_ > 0) stop();
}

bool Child::start(const std::vector<std::string>& argv, std::string& error) {
  int pipeFds[2];
  // Close-on-exec keeps both pipe ends out of the child; the copies made by dup2 as descriptors 1
  // and 2 do not inherit the flag and stay open.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  auto args = argvOf(argv);
  const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (rc != 0) {
    ::close(pipeFds[0]);
    pid_ = -1;
    // posix_spawn returns the error number itself instead of setting errno.
    error = argv[0] + ": " + std::strerror(rc);
    return false;
  }
  out_ = pipeFds[0];
  // Non-blocking, because readable() reads until the pipe is empty and would otherwise stall the
  // loop.
  fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) | O_NONBLOCK);
  lines_.clear();
  partial_.clear();
  watch_ = loop().watch(out_, [this] { readable(); });
  return true;
}

void Child::readable() {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n <= 0) {
      if (n == 0 || errno != EAGAIN) watch_.reset();  // closed: stop watching
      return;
    }
    partial_.append(buffer, static_cast<std::size_t>(n));
    std::size_t nl;
    // A read can end in the middle of a line; the rest stays in partial_ until its newline
    // arrives. After "ab\ncd", "ab" is a line and "cd" waits.
    while ((nl = partial_.find('\n')) != std::string::npos) {
      lines_.push_back(partial_.substr(0, nl));
      partial_.erase(0, nl + 1);
    }
  }
}

int Child::stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  // The child has ended but the pipe still holds its last output. Without a watch, readable() has
  // already met the end.
  if (watch_) readable();  // what was written before it ended
  watch_.reset();
  // A last line without a newline is kept too.
  if (!partial_.empty()) lines_.push_back(partial_);
  partial_.clear();
  if (out_ >= 0) ::close(out_);
  out_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// ---------------------------------------------------------------------------------------

namespace {
// The event nodes of the source devices alive now: a node of the same name that is none of
// them is a clone.
std::set<std::string>& sourceNodes() {
  static std::set<std::string> nodes;
  return nodes;
}
}  // namespace

VirtualDevice::~VirtualDevice() {
  destroy();
}

bool VirtualDevice::create(const EvdevDevice& description, std::string& error,
                           const std::string& phys) {
  // An object can be reused: the earlier device goes away before the new one is made.
  destroy();
  auto dev = platform::evdev::makeLibevdev(description);
  if (!dev) {
    error = "libevdev_new failed";
    return false;
  }
  fd_ = ::open("/dev/uinput", O_RDWR | O_CLOEXEC);
  if (fd_ < 0) {
    error = std::string("/dev/uinput: ") + std::strerror(errno);
    return false;
  }
  // uinput accepts the phys only before the device is created.
  if (!phys.empty() && ioctl(fd_, UI_SET_PHYS, phys.c_str()) < 0) {
    error = "uinput device " + description.name + ": phys: " + std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  // With a descriptor passed in, libevdev leaves closing it to the caller, hence the closes here
  // and in destroy().
  const int rc = libevdev_uinput_create_from_device(dev.get(), fd_, &uidev_);
  if (rc < 0) {
    error = "uinput device " + description.name + ": " + std::strerror(-rc);
    ::close(fd_);
    fd_ = -1;
    uidev_ = nullptr;
    return false;
  }
  const char* node = libevdev_uinput_get_devnode(uidev_);
  node_ = node ? node : "";
  name_ = description.name;
  if (node_.empty()) {
    error = "uinput device " + description.name + ": no event node";
    destroy();
    return false;
  }
  // Registered from here on, so clonesOf() does not take the source for its own clone.
  sourceNodes().insert(node_);
  return true;
}

// Can be called repeatedly, since the handles are reset. The node leaves the set as well, because
// the kernel may give its event number to a later device, perhaps a clone.
void VirtualDevice::destroy() {
  if (uidev_) sourceNodes().erase(node_);
  if (uidev_) libevdev_uinput_destroy(uidev_);
  if (fd_ >= 0) ::close(fd_);
  uidev_ = nullptr;
  fd_ = -1;
}

bool VirtualDevice::send(const Frame& frame) {
  std::vector<input_event> events;
  events.reserve(frame.size() + 1);
  for (const Ev& e : frame) {
    input_event ie{};
    ie.type = e.type;
    ie.code = e.code;
    ie.value = e.value;
    events.push_back(ie);
  }
  input_event syn{};
  syn.type = EV_SYN;
  syn.code = SYN_REPORT;
  events.push_back(syn);
  return sendRaw(events.data(), events.size());
}

// Adds no SYN_REPORT, so the caller supplies it. A partial write counts as failure.
bool VirtualDevice::sendRaw(const input_event* events, std::size_t count) {
  if (fd_ < 0) return false;
  const auto bytes = static_cast<ssize_t>(count * sizeof(input_event));
  return ::write(fd_, events, static_cast<std::size_t>(bytes)) == bytes;
}

// ---------------------------------------------------------------------------------------

RawReader::~RawReader() {
  close();
}

bool RawReader::open(const std::string& node, std::string& error) {
  close();
  fd_ = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    error = node + ": " + std::strerror(errno);
    return false;
  }
  gone_ = false;
  events_.clear();
  return true;
}

// A second call keeps the existing watch.
void RawReader::follow() {
  if (fd_ >= 0 && !watch_) watch_ = loop().watch(fd_, [this] { poll(); });
}

void RawReader::close() {
  watch_.reset();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool RawReader::poll() {
  if (fd_ < 0) return false;
  input_event buffer[64];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      events_.insert(events_.end(), buffer,
                     buffer + static_cast<std::size_t>(n) / sizeof(input_event));
      continue;
    }
    // EAGAIN means the queue is drained and the device is still there; any other end of reading
    // marks it as gone and stops the watch.
    if (n < 0 && errno == EAGAIN) return true;
    gone_ = true;
    watch_.reset();
    return false;
  }
}

std::string StreamEnd::describe() const {
  return std::to_string(frames) + " frames, " + std::to_string(contacts) + " contacts and " +
         std::to_string(keysDown) + " keys still down at the end";
}

StreamEnd streamEnd(const std::vector<input_event>& events) {
  // Tracking ids by slot, with -1 for empty. The slot starts at 0 because evdev reports
  // ABS_MT_SLOT only when it changes.
  std::vector<int> ids(64, -1);
  std::vector<bool> keys(KEY_CNT, false);
  int slot = 0;
  StreamEnd end;
  for (const input_event& e : events) {
    if (e.type == EV_SYN && e.code == SYN_REPORT) ++end.frames;
    if (e.type == EV_ABS && e.code == ABS_MT_SLOT) slot = e.value;
    if (e.type == EV_ABS && e.code == ABS_MT_TRACKING_ID && slot >= 0 && slot < 64) {
      ids[static_cast<std::size_t>(slot)] = e.value;
    }
    // Value 2 is autorepeat, which neither presses nor releases a key.
    if (e.type == EV_KEY && e.code < KEY_CNT && e.value != 2) keys[e.code] = e.value != 0;
  }
  for (int id : ids)
    end.contacts += id >= 0 ? 1 : 0;
  for (bool k : keys)
    end.keysDown += k ? 1 : 0;
  return end;
}

int motionEventsAfterFrames(const std::vector<input_event>& events, unsigned code, int frames,
                            std::initializer_list<int> landed) {
  int seen = 0, n = 0;
  for (const input_event& e : events) {
    // The count rises at the closing SYN_REPORT, so with frames at 2 the events of the third frame
    // are the first to be examined; with 0 all are.
    if (e.type == EV_SYN && e.code == SYN_REPORT) ++seen;
    if (seen >= frames && e.type == EV_ABS && e.code == code &&
        std::find(landed.begin(), landed.end(), e.value) == landed.end()) {
      ++n;
    }
  }
  return n;
}

// ---------------------------------------------------------------------------------------

std::vector<NodeEntry> listNodes() {
  std::vector<NodeEntry> out;
  platform::evdev::InputPaths paths;
  for (const std::string& node : platform::evdev::eventNodes(paths)) {
    const std::string dir = "/sys/class/input/" + node + "/device/";
    out.push_back({"/dev/input/" + node, readLine(dir + "name"), readLine(dir + "phys")});
  }
  return out;
}

std::vector<std::string> clonesOf(const std::string& name) {
  std::vector<std::string> out;
  for (const NodeEntry& e : listNodes()) {
    // The prefix test on phys leaves out the bare forwarder, which can bear the same name.
    if (e.name == name && sourceNodes().count(e.node) == 0 &&
        e.phys.rfind(kTestForwarderPhys, 0) != 0) {
      out.push_back(e.node);
    }
  }
  return out;
}

bool isGrabbed(const std::string& node) {
  const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // The only way to ask is to try: EBUSY means another reader holds the grab. A grab won here is
  // released at once, and a node that cannot be opened counts as not grabbed.
  const bool busy = ioctl(fd, EVIOCGRAB, 1) < 0 && errno == EBUSY;
  if (!busy) ioctl(fd, EVIOCGRAB, 0);
  ::close(fd);
  return busy;
}

void note(const char* format, ...) {
  std::fputs("    ", stdout);
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::fputc('\n', stdout);
  // Flushed per line, so what was printed survives if the program is killed later.
  std::fflush(stdout);
}

}  // namespace stillhand::guest
