// A pipe standing in for an evdev node, so libevdev runs its real code on a machine without
// uinput: the program's ioctl() answers the evdev requests made on that fd from a
// description (every key up, every slot empty), and passes any other on to the kernel.
// Include it in one source file of a program: it defines ioctl() for the whole program.
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include <linux/input.h>
#include <sys/syscall.h>

#include <unistd.h>

#include "blocker/EvdevDevice.h"

namespace stillhand::testing {

// The pipes' read ends (up to two devices alike) and what they stand for.
inline std::array<int, 2> gFakeEvdevFds{-1, -1};
inline EvdevDevice gFakeEvdev;

// Copies `bits` into an ioctl's buffer of `size` bytes, as the kernel does.
template <std::size_t N>
int putBits(const std::bitset<N>& bits, void* out, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(out);
  std::memset(bytes, 0, size);
  for (std::size_t i = 0; i < N && i / 8 < size; ++i) {
    if (bits.test(i)) bytes[i / 8] |= static_cast<unsigned char>(1U << (i % 8));
  }
  return static_cast<int>(std::min(size, (N + 7) / 8));
}

// The evdev ioctls libevdev asks while it sets up, answered from gFakeEvdev.
inline int fakeEvdev(unsigned long request, void* arg) {
  const unsigned type = _IOC_TYPE(request), nr = _IOC_NR(request);
  const std::size_t size = _IOC_SIZE(request);
  if (type != 'E') return -1;
  if (request == EVIOCGVERSION) {
    *static_cast<int*>(arg) = EV_VERSION;
    return 0;
  }
  if (request == EVIOCGID) {
    input_id id{gFakeEvdev.bustype, gFakeEvdev.vendor, gFakeEvdev.product, gFakeEvdev.version};
    std::memcpy(arg, &id, sizeof id);
    return 0;
  }
  if (nr == _IOC_NR(EVIOCGNAME(0))) {
    const std::size_t n = std::min(size - 1, gFakeEvdev.name.size());
    std::memcpy(arg, gFakeEvdev.name.c_str(), n);
    static_cast<char*>(arg)[n] = 0;
    return static_cast<int>(n + 1);
  }
  if (nr == _IOC_NR(EVIOCGPHYS(0)) || nr == _IOC_NR(EVIOCGUNIQ(0))) {
    errno = ENOENT;
    return -1;
  }
  if (nr == _IOC_NR(EVIOCGPROP(0))) return putBits(gFakeEvdev.properties, arg, size);
  if (nr >= _IOC_NR(EVIOCGBIT(0, 0)) && nr < _IOC_NR(EVIOCGBIT(EV_MAX, 0)) + 1) {
    const unsigned ev = nr - _IOC_NR(EVIOCGBIT(0, 0));
    if (ev == 0) return putBits(gFakeEvdev.types, arg, size);
    return putBits(gFakeEvdev.codes[ev], arg, size);
  }
  if (nr >= _IOC_NR(EVIOCGABS(0)) && nr < _IOC_NR(EVIOCGABS(ABS_MAX)) + 1) {
    const AbsAxis& a = gFakeEvdev.abs[nr - _IOC_NR(EVIOCGABS(0))];
    input_absinfo info{a.value, a.minimum, a.maximum, a.fuzz, a.flat, a.resolution};
    std::memcpy(arg, &info, sizeof info);
    return 0;
  }
  if (nr == _IOC_NR(EVIOCGMTSLOTS(0)) && size >= 2 * sizeof(std::int32_t)) {
    // Every slot empty: no tracking id, zero elsewhere.
    auto* values = static_cast<std::int32_t*>(arg);
    const bool tracking = values[0] == ABS_MT_TRACKING_ID;
    for (std::size_t i = 1; i < size / sizeof(std::int32_t); ++i)
      values[i] = tracking ? -1 : 0;
    return 0;
  }
  // Key, LED and switch state, repeat settings, grab and clock: all at rest.
  if (size > 0 && _IOC_DIR(request) & _IOC_READ) std::memset(arg, 0, size);
  return 0;
}

}  // namespace stillhand::testing

// libevdev's calls land here: the pipe that stands for the device is answered as evdev.
extern "C" int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  const auto& fakes = stillhand::testing::gFakeEvdevFds;
  if (fd >= 0 && std::find(fakes.begin(), fakes.end(), fd) != fakes.end()) {
    return stillhand::testing::fakeEvdev(request, arg);
  }
  return static_cast<int>(syscall(SYS_ioctl, fd, request, arg));
}
