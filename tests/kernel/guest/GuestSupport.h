// What the guest program stands on: the main loop, child processes, virtual source devices
// made with uinput, raw readers of event nodes, and looking things up in sysfs.
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <linux/input.h>
#include <sys/types.h>

#include "blocker/EvdevDevice.h"
#include "platform/linux/evdev/PollIoWatcher.h"

struct libevdev_uinput;

namespace stillhand::guest {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// The one main loop: the tap's fds, libinput's output and timers all run on it.
platform::evdev::PollIoWatcher& loop();
// Runs the loop for the given time.
void pump(Ms duration);
// Runs the loop until the given time, to within the kernel's timer slack.
void pumpTo(Clock::time_point due);
// Runs the loop until `done` holds or the time is up; returns whether it holds.
bool pumpUntil(const std::function<bool()>& done, Ms limit);

// Runs a program to completion; its exit status, or -1 when it could not be run.
int run(const std::vector<std::string>& argv);
// The same with exactly the given environment ("NAME=value" each).
int run(const std::vector<std::string>& argv, const std::vector<std::string>& environment);
void settleUdev();
bool loadModule(const std::string& name);

// A child whose standard output (and error) comes back through a pipe on the loop.
class Child {
 public:
  Child() = default;
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool start(const std::vector<std::string>& argv, std::string& error);
  // SIGTERM, then waits; returns the exit status.
  int stop();
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Complete lines so far.
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  void readable();
  pid_t pid_ = -1;
  int out_ = -1;
  std::string partial_;
  std::vector<std::string> lines_;
  std::unique_ptr<platform::evdev::IoWatcher::Watch> watch_;
};

// One frame: the events before SYN_REPORT (which is added).
struct Ev {
  std::uint16_t type;
  std::uint16_t code;
  std::int32_t value;
};
using Frame = std::vector<Ev>;

// A source device, as a driver would make it, through uinput.
class VirtualDevice {
 public:
  VirtualDevice() = default;
  ~VirtualDevice();
  VirtualDevice(const VirtualDevice&) = delete;
  VirtualDevice& operator=(const VirtualDevice&) = delete;

  // `phys` as a driver would set it; none by default.
  bool create(const EvdevDevice& description, std::string& error, const std::string& phys = {});
  void destroy();
  bool live() const { return uidev_ != nullptr; }
  // Writes the frame and its SYN_REPORT in one go.
  bool send(const Frame& frame);
  bool sendRaw(const input_event* events, std::size_t count);
  const std::string& node() const { return node_; }  // /dev/input/eventN
  // The uinput side: what readers write to the device (LEDs, force feedback) arrives here.
  int uinputFd() const { return fd_; }
  const std::string& name() const { return name_; }

 private:
  libevdev_uinput* uidev_ = nullptr;
  int fd_ = -1;
  std::string node_;
  std::string name_;
};

// Reads an event node without grabbing it.
class RawReader {
 public:
  RawReader() = default;
  ~RawReader();
  RawReader(const RawReader&) = delete;
  RawReader& operator=(const RawReader&) = delete;

  bool open(const std::string& node, std::string& error);
  void close();
  // Reads what is queued; false once the device is gone (ENODEV).
  bool poll();
  // Reads on the main loop as events come, until the device is gone.
  void follow();
  bool gone() const { return gone_; }
  int fd() const { return fd_; }
  const std::vector<input_event>& events() const { return events_; }
  void clear() { events_.clear(); }

 private:
  int fd_ = -1;
  bool gone_ = false;
  std::vector<input_event> events_;
  std::unique_ptr<platform::evdev::IoWatcher::Watch> watch_;
};

// What a stream of events leaves down at its end: contacts and keys.
struct StreamEnd {
  int contacts = 0;  // slots with a tracking id
  int keysDown = 0;  // keys and buttons pressed and not released
  int frames = 0;
  std::string describe() const;
};
StreamEnd streamEnd(const std::vector<input_event>& events);
// Events of `code` after the first `frames` frames whose value is none of `landed`: the
// filter may put a contact back where it landed, but never moves it anywhere else.
int motionEventsAfterFrames(const std::vector<input_event>& events, unsigned code, int frames,
                            std::initializer_list<int> landed = {});

// Event nodes, with their name and phys from sysfs.
struct NodeEntry {
  std::string node;  // /dev/input/eventN
  std::string name;
  std::string phys;
};
std::vector<NodeEntry> listNodes();
// The phys of the latency run's bare forwarder, whose output is nobody's clone.
inline constexpr const char* kTestForwarderPhys = "stillhand-test/bare-forwarder/";
// Our clones of the devices called `name`: nodes of that name that are no source device.
std::vector<std::string> clonesOf(const std::string& name);
bool isGrabbed(const std::string& node);

// Test output: one line per check, indented under its case.
void note(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace stillhand::guest
