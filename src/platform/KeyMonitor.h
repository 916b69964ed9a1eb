// A local key-down monitor: while installed, every key press addressed to this program goes
// through the handler before it is dispatched, and the handler may swallow it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace stillhand::platform {

// Modifier flags of a key event, in the program's own bit values.
inline constexpr std::uint32_t kEventFlagShift = 0x20000;
inline constexpr std::uint32_t kEventFlagControl = 0x40000;
inline constexpr std::uint32_t kEventFlagOption = 0x80000;
inline constexpr std::uint32_t kEventFlagCommand = 0x100000;

struct KeyDown {
  std::uint16_t keyCode = 0;        // the program's key code (shortcut/KeyCodes.h)
  std::uint32_t modifierFlags = 0;  // kEventFlag* bits; others may be set and mean nothing here
};

// True: dispatch the event as usual. False: drop it.
using KeyDownHandler = std::function<bool(const KeyDown&)>;
using MonitorToken = std::uint64_t;

class KeyMonitor {
 public:
  virtual ~KeyMonitor() = default;
  // Absent when no monitor could be installed.
  virtual std::optional<MonitorToken> addKeyDownMonitor(KeyDownHandler handler) = 0;
  // The handler is called no more. May be called from inside that handler.
  virtual void removeMonitor(MonitorToken token) = 0;
};

KeyMonitor& keyMonitor();

}  // namespace stillhand::platform
