// Making a uinput clone the same device as its source, for udev and libinput alike.
//
// uinput copies name, ids, bus type, properties and axes, and we keep the source's phys
// (udev's device group and some hwdb matches read it). Three things still differ on a
// device without a parent, and each is mended here:
//   - fuzz: udev moves the kernel's fuzz into LIBINPUT_FUZZ_* and zeroes it on the source,
//     so the clone is built with the fuzz from the source's udev database (udev then moves
//     it on the clone as it did on the source);
//   - what the parent bus gives (ID_BUS, and through it the hwdb's touchpad integration and
//     mouse entries, ID_PATH...): written, as soon as the kernel has made the clone, to a
//     record in a root-only runtime folder, named by the clone's kernel name ("input42"),
//     which our udev rule imports for that device alone (another uinput device with the
//     same ids gets nothing);
//   - recognising clones: a process-wide register of the event nodes of our clones, so a
//     tap never takes one, whatever their name and phys.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "platform/linux/evdev/InputNodes.h"

struct libevdev;
struct libevdev_uinput;

namespace stillhand::platform::evdev {

// A node's udev properties, from the "E:KEY=value" lines of udev's database.
using UdevProperties = std::map<std::string, std::string, std::less<>>;
UdevProperties parseUdevDatabase(std::string_view text);

// udev's database entry of a character device: DIR/c<major>:<minor>.
std::string udevDatabasePath(const std::string& dir, dev_t device);

// The udev properties of the node open on `fd`; none when udev has no entry for it.
UdevProperties udevPropertiesOf(int fd, const InputPaths& paths);
// The seat a node belongs to: udev's ID_SEAT, seat0 where it has none.
std::string seatOf(const InputPaths& paths, const std::string& devicePath);

// LIBINPUT_FUZZ_<axis code, hex>=<fuzz>, as libinput's udev helper writes them.
struct AxisFuzz {
  unsigned code;
  int fuzz;
  bool operator==(const AxisFuzz&) const = default;
};
std::vector<AxisFuzz> fuzzFromProperties(const UdevProperties& properties);

// What the source got from its parent bus and a parent-less clone would lack, as udev's
// import format ("KEY=value" lines). Only names from a fixed list, and no value with a
// control character in it.
std::string parentBusRecord(const UdevProperties& properties);

// The record's file name for the clone the kernel calls `sysname` ("input42"), which is how
// our rule builds it; empty for a name that is not an input device's.
std::string recordName(std::string_view sysname);

// Removes every record in the records' folder, when the folder is ours alone: at start no
// clone of ours exists, so any record there outlived the copy that made it (a crash) and
// must not reach a device it was not written for. The number removed, or -1.
int removeStaleRecords(const InputPaths& paths);

// True for the event nodes ("event12") of clones this process made and has not destroyed.
bool isOwnClone(std::string_view node);

// A clone made by makeClone; destroy it with destroyClone.
struct Clone {
  libevdev_uinput* device = nullptr;
  std::string devnode;  // "/dev/input/event12"
};

// Makes the clone of `source` (open on `sourceFd`) on `uinputFd`. Nothing, with the reason in
// `error` (the step and the errno text), when the kernel refuses it.
Clone makeClone(libevdev* source, int sourceFd, int uinputFd, const InputPaths& paths,
                std::string& error);

// Forgets the clone (its register entry, and its record once no other clone shares it) and
// destroys it. Null does nothing.
void destroyClone(libevdev_uinput* clone);

}  // namespace stillhand::platform::evdev
