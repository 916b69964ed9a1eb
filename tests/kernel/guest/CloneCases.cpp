// The clone is the same device as its source to udev and libinput, on every bus a touchpad
// comes on.
//
// The guest's sources are uinput devices, which have no parent bus, so a test rule gives
// each what its bus would (the properties udev's rules set from the parent), and only to
// the source: its record is there while udev first describes the source and gone before the
// clone appears. Whatever the clone then has beyond its own capabilities comes from
// Stillhand, installed as a user installs it.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include <sys/stat.h>

#include "Guest.h"
#include "LibinputLog.h"
#include "platform/linux/evdev/CloneIdentity.h"

namespace stillhand::guest {
namespace {

namespace li = libinputlog;
using platform::evdev::UdevProperties;

constexpr Ms kFrame{12};
const std::string kTestRecords = "/run/stillhand-test/bus";
const char* const kTestRule = "/etc/udev/rules.d/60-stillhand-test-bus.rules";
const char* const kRemover = "/usr/local/libexec/stillhand/stillhand-remove-service";

// One bus a touchpad comes on: what its driver reports, and what udev's rules give it from
// the parent (the properties 60-persistent-input and path_id set for such a device).
struct Bus {
  const char* id;
  const char* name;
  std::uint16_t bustype, vendor, product;
  const char* phys;
  const char* parentProperties;
  const char* integration;  // what the hwdb makes of it; "" for nothing
};

const Bus kBuses[] = {
    {"i8042", "Stillhand Bus PS/2 TouchPad", BUS_I8042, 0x0002, 0x0007, "isa0060/serio1/input0",
     "ID_BUS=i8042\nID_PATH=platform-i8042-serio-1\nID_PATH_TAG=platform-i8042-serio-1\n",
     "internal"},
    {"i2c", "Stillhand Bus I2C Touchpad", BUS_I2C, 0x04f3, 0x3140, "i2c-ELAN0001:00",
     "ID_PATH=pci-0000:00:15.0-platform-i2c_designware.0\n"
     "ID_PATH_TAG=pci-0000_00_15_0-platform-i2c_designware_0\n",
     ""},
    {"usb-internal", "Stillhand Bus USB Keyboard Dock Touchpad", BUS_USB, 0x17ef, 0x60a9,
     "usb-0000:00:14.0-3/input1",
     "ID_BUS=usb\nID_VENDOR=Lenovo\nID_VENDOR_ID=17ef\nID_MODEL_ID=60a9\n"
     "ID_SERIAL=Lenovo_Keyboard_Dock\nID_USB_INTERFACE_NUM=01\n"
     "ID_PATH=pci-0000:00:14.0-usb-0:3:1.1\nID_PATH_TAG=pci-0000_00_14_0-usb-0_3_1_1\n",
     "internal"},
    // libinput calls any touchpad but a Bluetooth, Logitech or Wacom one internal unless
    // udev says otherwise: this one only the hwdb knows to be external.
    {"usb-external", "Stillhand Bus USB Touchpad", BUS_USB, 0x044e, 0x1221,
     "usb-0000:00:14.0-2/input0",
     "ID_BUS=usb\nID_VENDOR=Microsoft\nID_VENDOR_ID=044e\nID_MODEL_ID=1221\n"
     "ID_SERIAL=Microsoft_Touchpad\nID_USB_INTERFACE_NUM=00\n"
     "ID_PATH=pci-0000:00:14.0-usb-0:2:1.0\nID_PATH_TAG=pci-0000_00_14_0-usb-0_2_1_0\n",
     "external"},
    {"bluetooth", "Stillhand Bus Bluetooth Trackpad", BUS_BLUETOOTH, 0x05ac, 0x0265,
     "5c:f3:70:aa:bb:cc", "ID_BUS=bluetooth\n", "external"},
};

std::string base(const std::string& node) {
  return node.substr(node.rfind('/') + 1);
}

UdevProperties udevProperties(const std::string& node) {
  struct stat st {};
  if (::stat(node.c_str(), &st) != 0) return {};
  std::ifstream in(platform::evdev::udevDatabasePath("/run/udev/data", st.st_rdev));
  std::stringstream text;
  text << in.rdbuf();
  return platform::evdev::parseUdevDatabase(text.str());
}

bool writeFile(const std::string& path, const std::string& text) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out.flush());
}

// A touchpad on `bus`, with fuzz on its axes as the kernel driver sets it.
EvdevDevice padOn(const Bus& bus) {
  EvdevDevice d = clickpad(bus.name);
  d.bustype = bus.bustype;
  d.vendor = bus.vendor;
  d.product = bus.product;
  for (const auto& [code, fuzz] :
       {std::pair{ABS_X, 8}, {ABS_Y, 6}, {ABS_MT_POSITION_X, 8}, {ABS_MT_POSITION_Y, 6}}) {
    d.abs[code].fuzz = fuzz;
  }
  return d;
}

// An internal keyboard: libinput's quirks call a PS/2 keyboard internal.
EvdevDevice internalKeyboard() {
  EvdevDevice d = keyboard();
  d.name = "Stillhand Bus AT Keyboard";
  d.bustype = BUS_I8042;
  d.vendor = 0x0001;
  d.product = 0x0001;
  return d;
}

// Makes a source as its bus would have it described.
bool createOnBus(VirtualDevice& device, const EvdevDevice& description, const char* phys,
                 const char* parentProperties, std::string& error) {
  char ids[24];
  std::snprintf(ids, sizeof ids, "%04x:%04x:%04x:%04x", description.bustype, description.vendor,
                description.product, description.version);
  const std::string record = kTestRecords + "/" + ids;
  if (!writeFile(record, parentProperties)) {
    error = "cannot write " + record;
    return false;
  }
  const bool made = device.create(description, error, phys);
  settleUdev();
  std::filesystem::remove(record);
  return made;
}

// The test rule, Stillhand installed by its helper, and the devices on their buses.
class BusRig {
 public:
  explicit BusRig(bool keyboard) {
    writeFile(kTestRule,
              "ACTION==\"remove\", GOTO=\"stillhand_test_bus_end\"\n"
              "SUBSYSTEM!=\"input\", GOTO=\"stillhand_test_bus_end\"\n"
              "KERNELS==\"input*\", IMPORT{file}=\"" +
                  kTestRecords +
                  "/$attr{id/bustype}:$attr{id/vendor}:$attr{id/product}:$attr{id/version}\"\n"
                  "LABEL=\"stillhand_test_bus_end\"\n");
    run({"/bin/udevadm", "control", "--reload"});
    const int installed = run({"/opt/stillhand/stillhand-grant-access"}, {"PATH=/bin"});
    if (installed != 0) error = "the helper failed (exit " + std::to_string(installed) + ")";
    for (std::size_t i = 0; i < std::size(kBuses) && error.empty(); ++i) {
      pads[i] = std::make_unique<VirtualDevice>();
      createOnBus(*pads[i], padOn(kBuses[i]), kBuses[i].phys, kBuses[i].parentProperties, error);
    }
    if (keyboard && error.empty()) {
      createOnBus(keys, internalKeyboard(), "isa0060/serio0/input0", "ID_BUS=i8042\n", error);
    }
  }
  ~BusRig() {
    for (auto& p : pads) {
      if (p) p->destroy();
    }
    keys.destroy();
    run({kRemover}, {"PATH=/bin"});
    std::filesystem::remove(kTestRule);
    run({"/bin/udevadm", "control", "--reload"});
    settleUdev();
  }
  BusRig(const BusRig&) = delete;
  BusRig& operator=(const BusRig&) = delete;

  VirtualDevice& pad(const char* id) {
    for (std::size_t i = 0; i < std::size(kBuses); ++i) {
      if (std::string_view(kBuses[i].id) == id) return *pads[i];
    }
    return *pads[0];
  }

  std::unique_ptr<VirtualDevice> pads[std::size(kBuses)];
  VirtualDevice keys;
  std::string error;
};

// `libinput list-devices`, one block of lines per device by its node, without the line that
// names the node.
std::map<std::string, std::vector<std::string>> listDevices() {
  std::map<std::string, std::vector<std::string>> out;
  FILE* p = ::popen("/usr/libexec/libinput/libinput-list-devices 2>/dev/null", "r");
  if (!p) return out;
  std::vector<std::string> block;
  std::string node;
  char buffer[512];
  const auto flush = [&] {
    if (!node.empty()) out[node] = block;
    block.clear();
    node.clear();
  };
  while (std::fgets(buffer, sizeof buffer, p)) {
    std::string line(buffer);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
      line.pop_back();
    if (line.empty()) {
      flush();
    } else if (line.rfind("Kernel:", 0) == 0) {
      node = line.substr(line.find('/'));
    } else {
      block.push_back(line);
    }
  }
  flush();
  ::pclose(p);
  return out;
}

std::string differences(const UdevProperties& a, const UdevProperties& b) {
  std::string out;
  for (const auto& [key, value] : a) {
    const auto it = b.find(key);
    if (it == b.end()) {
      out += " " + key + " only on the source;";
    } else if (it->second != value) {
      out += " " + key + "=" + value + " vs " + it->second + ";";
    }
  }
  for (const auto& [key, value] : b) {
    if (a.count(key) == 0) out += " " + key + "=" + value + " only on the clone;";
  }
  return out;
}

std::string valueOf(const UdevProperties& p, const std::string& key) {
  const auto it = p.find(key);
  return it == p.end() ? "(none)" : it->second;
}

// What the test rule gives a source on `bus`.
UdevProperties given(const Bus& bus) {
  std::string lines;
  std::istringstream in(bus.parentProperties);
  for (std::string line; std::getline(in, line);)
    lines += "E:" + line + "\n";
  return platform::evdev::parseUdevDatabase(lines);
}

}  // namespace

void cloneCases(Rig& rig) {
  BusRig buses(false);
  std::vector<const VirtualDevice*> taken = {&rig.pad, &rig.mouse};
  for (const auto& p : buses.pads) {
    if (p && p->live()) taken.push_back(p.get());
  }
  const bool blocking = buses.error.empty() && startBlocking(taken);
  const auto listed = blocking ? listDevices() : decltype(listDevices()){};
  for (std::size_t i = 0; i < std::size(kBuses); ++i) {
    const Bus& bus = kBuses[i];
    Case c(std::string("clone-") + bus.id);
    if (!c.check(blocking, "%s: blocking takes the pads on every bus", buses.error.c_str())) {
      continue;
    }
    const VirtualDevice& pad = *buses.pads[i];
    const std::string clone = cloneOf(pad);
    const UdevProperties real = udevProperties(pad.node()), copy = udevProperties(clone);
    // Without these the comparison would prove nothing.
    c.check(real.count("LIBINPUT_FUZZ_00") == 1 && real.count("LIBINPUT_FUZZ_36") == 1 &&
                real.count("LIBINPUT_DEVICE_GROUP") == 1,
            "udev moved the source's fuzz (LIBINPUT_FUZZ_00=%s) and gave it a device group (%s)",
            valueOf(real, "LIBINPUT_FUZZ_00").c_str(),
            valueOf(real, "LIBINPUT_DEVICE_GROUP").c_str());
    c.check(valueOf(real, "ID_BUS") == valueOf(given(bus), "ID_BUS") &&
                valueOf(real, "ID_INPUT_TOUCHPAD_INTEGRATION") ==
                    (*bus.integration ? bus.integration : "(none)"),
            "the source is on its bus: ID_BUS %s, integration %s", valueOf(real, "ID_BUS").c_str(),
            valueOf(real, "ID_INPUT_TOUCHPAD_INTEGRATION").c_str());
    const std::string diff = differences(real, copy);
    c.check(!clone.empty() && !copy.empty() && diff.empty(),
            "the clone %s has the source's %zu udev properties:%s", clone.c_str(), real.size(),
            diff.c_str());
    const auto a = listed.find(pad.node()), b = listed.find(clone);
    const bool bothListed = a != listed.end() && b != listed.end();
    c.check(bothListed && a->second == b->second && a->second.size() > 5,
            "libinput list-devices says the same of both (%zu lines)",
            bothListed ? a->second.size() : 0);
    if (bothListed && a->second != b->second) {
      for (std::size_t l = 0; l < std::max(a->second.size(), b->second.size()); ++l) {
        const std::string x = l < a->second.size() ? a->second[l] : "",
                          y = l < b->second.size() ? b->second[l] : "";
        if (x != y) note("'%s' vs '%s'", x.c_str(), y.c_str());
      }
    }
  }
  {
    // Another program's uinput device, the same in every id and phys as a pad we clone,
    // made while the clone lives: the clone's record is not for it.
    Case c("clone-record-only-for-the-clone");
    const Bus& bus = kBuses[3];
    VirtualDevice foreign;
    std::string error;
    if (c.check(blocking && foreign.create(padOn(bus), error, bus.phys),
                "the other device is made %s", error.c_str())) {
      settleUdev();
      const UdevProperties own = udevProperties(cloneOf(*buses.pads[3]));
      const UdevProperties other = udevProperties(foreign.node());
      c.check(valueOf(own, "ID_BUS") == "usb", "the clone has its record (ID_BUS %s)",
              valueOf(own, "ID_BUS").c_str());
      // udev gives any device without a serial ID_SERIAL=noserial of its own.
      c.check(other.count("ID_BUS") == 0 && other.count("ID_USB_INTERFACE_NUM") == 0 &&
                  valueOf(other, "ID_SERIAL") != valueOf(own, "ID_SERIAL"),
              "the other device imports nothing of it (ID_BUS %s, ID_SERIAL %s)",
              valueOf(other, "ID_BUS").c_str(), valueOf(other, "ID_SERIAL").c_str());
      foreign.destroy();
    }
  }
  stopBlocking();
}

void dwtCases(Rig& rig) {
  BusRig buses(true);
  Case c("dwt-internal-keyboard");
  if (!c.check(buses.error.empty(), "the devices are on their buses: %s", buses.error.c_str())) {
    return;
  }
  // Keys typed on the internal keyboard, then a finger lands on the pad at once and drags.
  const auto typeThenTouch = [&](VirtualDevice& pad, bool typing) {
    if (typing) {
      for (unsigned key : {KEY_A, KEY_S, KEY_D}) {
        buses.keys.send({{EV_KEY, static_cast<std::uint16_t>(key), 1}});
        pump(Ms(30));
        buses.keys.send({{EV_KEY, static_cast<std::uint16_t>(key), 0}});
        pump(Ms(30));
      }
    }
    Hand hand;
    play(pad, drag(hand, {{1000, 1000}}, 12, 30, 10), kFrame);
    pump(Ms(700));
  };
  // Pointer motion libinput reports from `reading` while the hand is on `pad`.
  const auto motions = [&](VirtualDevice& pad, const std::string& reading, bool typing) {
    Libinput libinput;
    std::string error;
    if (!libinput.start({buses.keys.node(), reading}, {}, 2, error)) return -1;
    typeThenTouch(pad, typing);
    return li::totals(libinput.finish(), base(reading)).motions;
  };

  VirtualDevice& internal = buses.pad("usb-internal");
  VirtualDevice& external = buses.pad("usb-external");
  const int realInternal = motions(internal, internal.node(), true);
  const int realExternal = motions(external, external.node(), true);
  if (!c.check(startBlocking({&rig.pad, &rig.mouse, &internal, &external}),
               "blocking takes both pads")) {
    stopBlocking();
    return;
  }
  const int cloneInternal = motions(internal, cloneOf(internal), true);
  const int cloneExternal = motions(external, cloneOf(external), true);
  const int cloneInternalIdle = motions(internal, cloneOf(internal), false);
  stopBlocking();
  std::error_code ignored;
  c.check(std::filesystem::is_empty("/run/stillhand/clones", ignored),
          "the service's records went with the clones");

  c.check(realInternal == 0 && realExternal > 0,
          "on the real pads libinput suppresses the internal one only (%d and %d motions)",
          realInternal, realExternal);
  c.check(cloneInternalIdle > 0, "the internal pad's clone moves when nobody types (%d motions)",
          cloneInternalIdle);
  c.check(cloneInternal == 0 && cloneExternal > 0,
          "through the clones libinput suppresses the same (%d and %d motions)", cloneInternal,
          cloneExternal);
}

}  // namespace stillhand::guest
