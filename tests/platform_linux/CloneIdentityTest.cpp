// What a clone takes from its source's udev database: the fuzz udev moved out of the
// kernel, and what the parent bus gave, for our rule to import.
#include <string>
#include <utility>
#include <vector>

#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "platform/linux/evdev/CloneIdentity.h"

namespace stillhand::platform::evdev {
namespace {

// A USB touchpad's entry, as udev writes it after libinput's rules have run.
constexpr const char* kUsbTouchpad =
    "S:input/by-id/usb-Lenovo_TrackPoint_Keyboard-if01-event-mouse\n"
    "I:4162773\n"
    "E:ID_INPUT=1\n"
    "E:ID_INPUT_TOUCHPAD=1\n"
    "E:ID_INPUT_WIDTH_MM=100\n"
    "E:ID_BUS=usb\n"
    "E:ID_VENDOR=Lenovo\n"
    "E:ID_VENDOR_ID=17ef\n"
    "E:ID_MODEL_ID=60a9\n"
    "E:ID_SERIAL=Lenovo_TrackPoint_Keyboard\n"
    "E:ID_USB_INTERFACE_NUM=01\n"
    "E:ID_PATH=pci-0000:00:14.0-usb-0:3:1.1\n"
    "E:ID_PATH_TAG=pci-0000_00_14_0-usb-0_3_1_1\n"
    "E:ID_INPUT_TOUCHPAD_INTEGRATION=internal\n"
    "E:MOUSE_DPI=1000@125\n"
    "E:LIBINPUT_DEVICE_GROUP=3/17ef/60a9:usb-0000:00:14.0-3\n"
    "E:LIBINPUT_FUZZ_00=8\n"
    "E:LIBINPUT_FUZZ_01=6\n"
    "E:LIBINPUT_FUZZ_35=8\n"
    "E:LIBINPUT_FUZZ_36=6\n"
    "G:seat\n"
    "Q:seat\n"
    "V:1\n";

TEST(CloneIdentity, ReadsUdevsDatabaseEntry) {
  const UdevProperties p = parseUdevDatabase(kUsbTouchpad);
  EXPECT_EQ(p.at("ID_BUS"), "usb");
  EXPECT_EQ(p.at("LIBINPUT_DEVICE_GROUP"), "3/17ef/60a9:usb-0000:00:14.0-3");
  EXPECT_EQ(p.count("seat"), 0U);  // tags, links and the rest are no properties
  EXPECT_EQ(p.size(), 18U);
  // A value may hold '='; a line without a name or an '=' is no property.
  const UdevProperties odd = parseUdevDatabase("E:A=b=c\nE:=x\nE:NOVALUE\nE:EMPTY=");
  EXPECT_EQ(odd, (UdevProperties{{"A", "b=c"}, {"EMPTY", ""}}));
  EXPECT_EQ(udevDatabasePath("/run/udev/data", makedev(13, 66)), "/run/udev/data/c13:66");
}

TEST(CloneIdentity, TakesTheFuzzUdevMovedOutOfTheKernel) {
  EXPECT_EQ(fuzzFromProperties(parseUdevDatabase(kUsbTouchpad)),
            (std::vector<AxisFuzz>{{0x00, 8}, {0x01, 6}, {0x35, 8}, {0x36, 6}}));
  struct Row {
    const char* name;
    const char* line;
  };
  const Row ignored[] = {
      {"zero", "E:LIBINPUT_FUZZ_00=0"},           {"negative", "E:LIBINPUT_FUZZ_00=-4"},
      {"not a number", "E:LIBINPUT_FUZZ_00=8x"},  {"no code", "E:LIBINPUT_FUZZ_=8"},
      {"not hex", "E:LIBINPUT_FUZZ_zz=8"},        {"beyond the axes", "E:LIBINPUT_FUZZ_40=8"},
      {"another property", "E:LIBINPUT_FUZZY=8"},
  };
  for (const Row& row : ignored) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(fuzzFromProperties(parseUdevDatabase(row.line)).empty());
  }
}

TEST(CloneIdentity, CarriesWhatTheParentBusGaveAndNothingElse) {
  EXPECT_EQ(parentBusRecord(parseUdevDatabase(kUsbTouchpad)),
            "ID_BUS=usb\n"
            "ID_INPUT_TOUCHPAD_INTEGRATION=internal\n"
            "ID_MODEL_ID=60a9\n"
            "ID_PATH=pci-0000:00:14.0-usb-0:3:1.1\n"
            "ID_PATH_TAG=pci-0000_00_14_0-usb-0_3_1_1\n"
            "ID_SERIAL=Lenovo_TrackPoint_Keyboard\n"
            "ID_USB_INTERFACE_NUM=01\n"
            "ID_VENDOR=Lenovo\n"
            "ID_VENDOR_ID=17ef\n"
            "MOUSE_DPI=1000@125\n");
  // An I2C touchpad gets nothing of the kind: nothing to carry.
  EXPECT_EQ(parentBusRecord(parseUdevDatabase("E:ID_INPUT=1\nE:LIBINPUT_FUZZ_00=8\n")), "");
  // A value that would end its line early is left out, not cut.
  EXPECT_EQ(parentBusRecord({{"ID_SERIAL", "a\nID_BUS=evil"}, {"ID_MODEL", "b\x7f"}}), "");
  // Named by the clone's kernel name, and nothing else names a file there.
  for (const auto& [sysname, name] :
       std::vector<std::pair<std::string, std::string>>{{"input42", "input42"},
                                                        {"input", ""},
                                                        {"input4a", ""},
                                                        {"../input4", ""},
                                                        {"input4/../../x", ""},
                                                        {"event4", ""},
                                                        {"input12345678901", ""}}) {
    EXPECT_EQ(recordName(sysname), name) << sysname;
  }
}

// At start, records a crashed copy left are removed, but only from a folder of ours alone.
TEST(CloneIdentity, RemovesStaleRecordsFromItsOwnFolderOnly) {
  testing::TempDir tree;
  InputPaths paths;
  paths.cloneRecords = (tree.path() / "clones").string();
  tree.write("clones/input7", "ID_BUS=usb\n");
  tree.write("clones/input12", "ID_BUS=i2c\n");
  std::filesystem::permissions(paths.cloneRecords, std::filesystem::perms::owner_all |
                                                       std::filesystem::perms::group_read |
                                                       std::filesystem::perms::group_exec |
                                                       std::filesystem::perms::others_read |
                                                       std::filesystem::perms::others_exec);
  std::filesystem::permissions(paths.cloneRecords, std::filesystem::perms::others_write,
                               std::filesystem::perm_options::add);
  EXPECT_EQ(removeStaleRecords(paths), -1) << "a folder others can write to is not ours";
  EXPECT_FALSE(std::filesystem::is_empty(paths.cloneRecords));
  std::filesystem::permissions(paths.cloneRecords, std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  EXPECT_EQ(removeStaleRecords(paths), 2);
  EXPECT_TRUE(std::filesystem::is_empty(paths.cloneRecords));
}

}  // namespace
}  // namespace stillhand::platform::evdev
