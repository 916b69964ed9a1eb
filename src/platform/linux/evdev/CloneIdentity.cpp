#include "platform/linux/evdev/CloneIdentity.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <dirent.h>
#include <fcntl.h>
#include <libevdev/libevdev-uinput.h>
#include <unistd.h>

namespace stillhand::platform::evdev {
namespace {

// What a parent bus gives a node, by name. The hwdb's touchpad integration and mouse
// entries are looked up with ID_BUS, which the clone gets from here, but a local hwdb or
// rule may have matched on the parent itself, so they are carried too.
bool fromParentBus(std::string_view key) {
  // The seat goes along too, so the clone stays with the seat its source belongs to.
  constexpr std::array<std::string_view, 8> exact = {"ID_BUS",
                                                     "ID_SEAT",
                                                     "ID_PATH",
                                                     "ID_PATH_TAG",
                                                     "ID_PATH_WITH_USB_REVISION",
                                                     "ID_TYPE",
                                                     "ID_REVISION",
                                                     "ID_INPUT_TOUCHPAD_INTEGRATION"};
  constexpr std::array<std::string_view, 5> families = {"ID_VENDOR", "ID_MODEL", "ID_SERIAL",
                                                        "ID_USB_", "MOUSE_"};
  for (std::string_view k : exact) {
    if (key == k) return true;
  }
  for (std::string_view f : families) {
    if (key.starts_with(f)) return true;
  }
  return false;
}

bool plainText(std::string_view value) {
  for (const char c : value) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool readWhole(const std::string& path, std::string& out) {
  std::ifstream in(path);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  return true;
}

// The records' folder: ours alone (created by root for the service, or by this process),
// so what udev imports from it was written by nobody else.
bool recordFolderReady(const std::string& folder, std::string& error) {
  std::string path;
  for (std::size_t at = 0; at != std::string::npos;) {
    at = folder.find('/', at + 1);
    path = folder.substr(0, at);
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
      error = errnoText(path, errno);
      return false;
    }
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    error = errnoText(folder, errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
    error = folder + ": not a folder of ours alone";
    return false;
  }
  return true;
}

// Writes the record whole (a temporary file renamed over it); false with the reason.
bool writeRecord(const std::string& path, const std::string& text, std::string& error) {
  const std::string temporary = path + ".new-" + std::to_string(::getpid());
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = errnoText(temporary, errno);
    return false;
  }
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int err = errno;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    error = errnoText(path, written ? errno : err);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

// The clones this process made, and how many clones use each record. The tap runs on one
// loop, so neither needs a lock.
struct Made {
  std::string node;
  std::string record;  // empty: none
};
std::map<libevdev_uinput*, Made>& made() {
  static std::map<libevdev_uinput*, Made> clones;
  return clones;
}
std::map<std::string, int>& recordUses() {
  static std::map<std::string, int> uses;
  return uses;
}

void releaseRecord(const std::string& record) {
  if (record.empty()) return;
  auto it = recordUses().find(record);
  if (it == recordUses().end() || --it->second > 0) return;
  recordUses().erase(it);
  ::unlink(record.c_str());
}

// The record for the clone known to the kernel as `sysname`: its path, or empty when there
// is nothing to carry or it could not be written (the clone then lacks only what its parent
// bus would give).
std::string recordFor(const libevdev* source, const std::string& sysname,
                      const UdevProperties& properties, const InputPaths& paths) {
  const std::string text = parentBusRecord(properties);
  if (text.empty()) return {};
  std::string error;
  const std::string name = recordName(sysname);
  if (name.empty()) {
    error = "its kernel name \"" + sysname + "\" is not an input device's";
  } else if (recordFolderReady(paths.cloneRecords, error) &&
             writeRecord(paths.cloneRecords + "/" + name, text, error)) {
    ++recordUses()[paths.cloneRecords + "/" + name];
    return paths.cloneRecords + "/" + name;
  }
  std::fprintf(stderr, "stillhand: clone of %s made without its bus properties: %s\n",
               libevdev_get_name(source), error.c_str());
  return {};
}

// The kernel's name of the input device made on `uinputFd` ("input42"); empty when unknown.
std::string sysnameOf(int uinputFd) {
  char name[64] = {};
  if (::ioctl(uinputFd, UI_GET_SYSNAME(sizeof name - 1), name) < 0) return {};
  return name;
}

// Whether udev has described the node already: its database entry exists.
bool udevDescribed(const InputPaths& paths, std::string_view node) {
  std::string text;
  if (!readWhole(paths.sysClassInput + "/" + std::string(node) + "/dev", text)) return false;
  unsigned major = 0, minor = 0;
  if (std::sscanf(text.c_str(), "%u:%u", &major, &minor) != 2) return false;
  struct stat st {};
  return ::stat(udevDatabasePath(paths.udevData, makedev(major, minor)).c_str(), &st) == 0;
}

}  // namespace

UdevProperties parseUdevDatabase(std::string_view text) {
  UdevProperties out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.starts_with("E:")) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 2) continue;
    out.insert_or_assign(std::string(line.substr(2, eq - 2)), std::string(line.substr(eq + 1)));
  }
  return out;
}

std::string udevDatabasePath(const std::string& dir, dev_t device) {
  return dir + "/c" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

int removeStaleRecords(const InputPaths& paths) {
  struct stat st {};
  if (::lstat(paths.cloneRecords.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
    return -1;
  }
  DIR* dir = ::opendir(paths.cloneRecords.c_str());
  if (!dir) return -1;
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

std::string seatOf(const InputPaths& paths, const std::string& devicePath) {
  struct stat st {};
  std::string text;
  if (::stat(devicePath.c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
      readWhole(udevDatabasePath(paths.udevData, st.st_rdev), text)) {
    const UdevProperties properties = parseUdevDatabase(text);
    if (auto it = properties.find("ID_SEAT"); it != properties.end() && !it->second.empty()) {
      return it->second;
    }
  }
  return "seat0";
}

std::vector<AxisFuzz> fuzzFromProperties(const UdevProperties& properties) {
  constexpr std::string_view prefix = "LIBINPUT_FUZZ_";
  std::vector<AxisFuzz> out;
  for (auto it = properties.lower_bound(prefix);
       it != properties.end() && it->first.starts_with(prefix); ++it) {
    const std::string_view hex = std::string_view(it->first).substr(prefix.size());
    const std::string& value = it->second;
    unsigned code = 0;
    int fuzz = 0;
    const auto c = std::from_chars(hex.data(), hex.data() + hex.size(), code, 16);
    const auto f = std::from_chars(value.data(), value.data() + value.size(), fuzz);
    if (hex.empty() || c.ec != std::errc{} || c.ptr != hex.data() + hex.size() || code >= ABS_CNT ||
        f.ec != std::errc{} || f.ptr != value.data() + value.size() || fuzz <= 0) {
      continue;
    }
    out.push_back({code, fuzz});
  }
  return out;
}

std::string parentBusRecord(const UdevProperties& properties) {
  std::string out;
  for (const auto& [key, value] : properties) {
    if (fromParentBus(key) && plainText(value)) out += key + "=" + value + "\n";
  }
  return out;
}

std::string recordName(std::string_view sysname) {
  constexpr std::string_view prefix = "input";
  if (!sysname.starts_with(prefix) || sysname.size() == prefix.size() ||
      sysname.size() > prefix.size() + 10) {
    return {};
  }
  for (const char c : sysname.substr(prefix.size())) {
    if (c < '0' || c > '9') return {};
  }
  return std::string(sysname);
}

bool isOwnClone(std::string_view node) {
  for (const auto& [device, m] : made()) {
    if (m.node == node) return true;
  }
  return false;
}

UdevProperties udevPropertiesOf(int fd, const InputPaths& paths) {
  struct stat st {};
  std::string text;
  if (::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) &&
      readWhole(udevDatabasePath(paths.udevData, st.st_rdev), text)) {
    return parseUdevDatabase(text);
  }
  return {};
}

namespace {

// One try at the clone; `raced` is set when udev described it before its record was there.
Clone makeOneClone(libevdev* source, const UdevProperties& properties, int uinputFd,
                   const InputPaths& paths, std::string& error, bool& raced) {
  // The source's fuzz is in udev's database by now, and zero in the kernel: the clone
  // starts with it, as the source did, and udev moves it on the clone too.
  std::vector<AxisFuzz> kernelFuzz;
  for (const AxisFuzz& f : fuzzFromProperties(properties)) {
    const input_absinfo* axis = libevdev_get_abs_info(source, f.code);
    if (!axis || axis->fuzz != 0) continue;
    kernelFuzz.push_back({f.code, axis->fuzz});
    libevdev_set_abs_fuzz(source, f.code, f.fuzz);
  }
  libevdev_uinput* device = nullptr;
  const int rc = libevdev_uinput_create_from_device(source, uinputFd, &device);
  for (const AxisFuzz& f : kernelFuzz)
    libevdev_set_abs_fuzz(source, f.code, f.fuzz);
  if (rc < 0) {
    error = errnoText("making its clone", -rc);
    return {};
  }

  // The record is named by the kernel's name of this clone, which no other device has while
  // it exists, so no other uinput device imports it. udev's rule reads it only after it has
  // worked through the clone's parent and most of the clone's own rules: written at once,
  // it is there by then but for a rare race, which makeClone mends.
  const std::string record = recordFor(source, sysnameOf(uinputFd), properties, paths);

  // No node, no entry in the register, and a tap could take the clone: none then.
  const char* devnode = libevdev_uinput_get_devnode(device);
  const std::string_view path = devnode ? devnode : "";
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == path.size()) {
    libevdev_uinput_destroy(device);
    releaseRecord(record);
    error = "making its clone: its event node is unknown";
    return {};
  }
  const std::string node(path.substr(slash + 1));
  raced = !record.empty() && udevDescribed(paths, node);
  made()[device] = {node, record};
  return {device, std::string(path)};
}

}  // namespace

Clone makeClone(libevdev* source, int sourceFd, int uinputFd, const InputPaths& paths,
                std::string& error) {
  const UdevProperties properties = udevPropertiesOf(sourceFd, paths);
  for (int attempt = 0;; ++attempt) {
    // uinput takes phys from its fd only (and forgets it with the device); udev's device
    // group and hwdb read it.
    const char* phys = libevdev_get_phys(source);
    if (phys && *phys && ::ioctl(uinputFd, UI_SET_PHYS, phys) < 0) {
      error = errnoText("setting its phys", errno);
      return {};
    }
    bool raced = false;
    const Clone clone = makeOneClone(source, properties, uinputFd, paths, error, raced);
    if (!raced || attempt > 0) return clone;
    // udev was quicker and described the clone without its record: made again, once, on
    // the same fd (uinput makes a new device on it once the old one is destroyed).
    std::fprintf(stderr, "stillhand: udev described the clone of %s before its record\n",
                 libevdev_get_name(source));
    destroyClone(clone.device);
  }
}

void destroyClone(libevdev_uinput* clone) {
  if (!clone) return;
  if (auto it = made().find(clone); it != made().end()) {
    releaseRecord(it->second.record);
    made().erase(it);
  }
  libevdev_uinput_destroy(clone);
}

}  // namespace stillhand::platform::evdev
