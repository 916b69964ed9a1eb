// The guest program's parts: the kernel cases, the latency run and the compositor's view.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

#include "Devices.h"
#include "GuestSupport.h"

namespace stillhand::guest {

// One case's verdict; each check prints a line under the case.
class Case {
 public:
  explicit Case(std::string id);
  ~Case();
  Case(const Case&) = delete;
  Case& operator=(const Case&) = delete;

  bool check(bool ok, const char* format, ...) __attribute__((format(printf, 3, 4)));
  bool passed() const { return ok_; }

 private:
  std::string id_;
  bool ok_ = true;
};

// libinput debug-events on some nodes (or the whole seat), run while something happens.
class Libinput {
 public:
  // Starts it and waits until it has added `devices` devices. Empty nodes: the udev seat.
  bool start(const std::vector<std::string>& nodes, const std::vector<std::string>& options,
             std::size_t devices, std::string& error);
  // Lets it report what is pending, stops it and returns its lines.
  const std::vector<std::string>& finish();
  const std::vector<std::string>& lines() const { return child_.lines(); }

 private:
  Child child_;
};

// The devices the cases share.
struct Rig {
  VirtualDevice pad, mouse, plain, keys;
};

// The system bus with logind and polkit stand-ins (root's processes form the seat's active
// session) and the input service, started on demand with the given idle time.
inline constexpr int kIdleExitSeconds = 5;
bool startSystemBus(int idleExitSeconds, std::string& error);
void stopSystemBus();
pid_t servicePid();  // 0 when it is not running
bool setSessionActive(bool active);

// The cases about the service itself.
void trustCheck(Rig& rig);
void serviceAuthorised(Rig& rig);
void serviceRefuses(Rig& rig);
void clientKilled(Rig& rig);
void sessionSwitch(Rig& rig);
void serviceTerminated(Rig& rig);
void idleExit(Rig& rig);
void forgedSignals(Rig& rig);
void seats(Rig& rig);
void mainThreadStopped(Rig& rig);

// The cases about which nodes are taken and what their clones pass back (NodeCases.cpp).
void nodeUnopenable(Rig& rig);
void nodeKeyRepeat(Rig& rig);
void nodeLedsAndForceFeedback(Rig& rig);
void grabPressBeforeGrab(Rig& rig);

// Scroll methods: a pointing stick, and edge scrolling that follows its holder (StickCases.cpp).
void stickTaken(Rig& rig);
void edgeMethodFollowsHold(Rig& rig);

// Switching blocking, and waiting for the tap to take the given devices (a clone each).
bool startBlocking(const std::vector<const VirtualDevice*>& taken);
void stopBlocking();
std::string cloneOf(const VirtualDevice& device);

// Installing the input service from a bundle and removing it (InstallCases.cpp).
void helperUnderHostileEnvironment(Case& c);
void installAndRemove(Case& c);
// No udev rule gives these nodes to the seat's user; /dev/uinput stays root's.
void noUaccess(Case& c, const std::vector<std::string>& nodes);

// The clone is the same device to udev and libinput, on every bus (CloneCases.cpp): one
// case a bus, and disable-while-typing through the clones.
void cloneCases(Rig& rig);
void dwtCases(Rig& rig);

int runCases(const std::vector<std::string>& only);
int runLatency();
int runForwarder(const std::string& node);
// libinput's options as libinput debug-events takes them (--set-scroll-method=...,
// --set-click-method=..., --enable-tap...), over what the recording's "# stillhand:" lines
// name; libinput's defaults for the rest. libinput and the filter are told the same.
int runView(const std::string& recording, const std::vector<std::string>& options);
int runCompare(const std::vector<std::string>& recordings,
               const std::vector<std::string>& options = {});

}  // namespace stillhand::guest
