// The autostart entry the menu writes: written, read back, followed when the copy moves,
// removed.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/Autostart.h"

namespace stillhand::app {
namespace {

namespace fs = std::filesystem;

// Runs the autostart functions on real files in a fresh temporary folder for each test. SetUp
// derives the entry path from a config folder inside that root, so the user's own entry is left
// alone, and TearDown deletes the whole tree. The tests write an entry and check it through the
// functions that parse it and, for exact lines, through its raw text. The config folder itself is
// not created here, so writeAutostart has to make the missing parent folders.
class Autostart : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place with the name it picked.
    char pattern[] = "/tmp/autostart-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    entry = autostartEntryPath((root / "config").c_str(), "/nonexistent");
  }
  void TearDown() override { fs::remove_all(root); }
  std::string read() const {
    std::ifstream in(entry);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  fs::path makeProgram(const std::string& name) const {
    const fs::path p = root / name / "stillhand";
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "";
    return p;
  }

  fs::path root, entry;
};

TEST_F(Autostart, ThePlaceFollowsTheConfigFolder) {
  EXPECT_EQ(autostartEntryPath("/c", "/h"), fs::path("/c/autostart/stillhand.desktop"));
  // A relative config folder counts as unset, just like null, and the home folder's .config takes
  // its place.
  EXPECT_EQ(autostartEntryPath(nullptr, "/h"), fs::path("/h/.config/autostart/stillhand.desktop"));
  EXPECT_EQ(autostartEntryPath("relative", "/h"),
            fs::path("/h/.config/autostart/stillhand.desktop"));
  EXPECT_EQ(autostartEntryPath(nullptr, nullptr), fs::path());
}

TEST_F(Autostart, WrittenReadBackAndRemoved) {
  // A plain path, one with characters that mean something in an Exec line (space, quote, dollar,
  // percent) and one with a backslash. Each must come back unchanged after escaping and parsing.
  for (const std::string executable :
       {"/usr/bin/stillhand", "/home/a b/Apps \"x\" $HOME 100%/Stillhand.app/stillhand",
        "/home/back\\slash/Stillhand.app/stillhand"}) {
    SCOPED_TRACE(executable);
    std::string error;
    ASSERT_TRUE(writeAutostart(entry, executable, error)) << error;
    EXPECT_TRUE(autostartEnabled(entry));
    EXPECT_EQ(autostartExecutable(entry), executable);
    const std::string text = read();
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" --login\n"), std::string::npos) << "started as at login: " << text;
    EXPECT_FALSE(fs::exists(entry.string() + ".new"));
    ASSERT_TRUE(removeAutostart(entry, error)) << error;
    EXPECT_FALSE(autostartEnabled(entry));
    EXPECT_TRUE(removeAutostart(entry, error)) << "removing a missing entry is no failure";
  }
  std::string error;
  EXPECT_FALSE(writeAutostart(entry, "/a\nExec=/bin/evil", error)) << "no second line smuggled in";
  EXPECT_FALSE(writeAutostart(entry, "relative/stillhand", error));
  // The loop ended with the entry removed, so a file here could only come from one of the two
  // refused writes.
  EXPECT_FALSE(fs::exists(entry));
}

TEST_F(Autostart, AHandMadeEntryReadsTheSameAndAHiddenOneIsOff) {
  fs::create_directories(entry.parent_path());
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Stillhand\n"
                          "Exec=/home/u/Applications/Stillhand.app/stillhand\nNoDisplay=true\n";
  EXPECT_TRUE(autostartEnabled(entry));
  EXPECT_EQ(autostartExecutable(entry), "/home/u/Applications/Stillhand.app/stillhand");
  // The file has a single group, so the appended line still belongs to it. NoDisplay above left
  // the entry on; Hidden turns it off.
  std::ofstream(entry, std::ios::app) << "Hidden=true\n";
  EXPECT_FALSE(autostartEnabled(entry));
}

TEST_F(Autostart, AnEntryFollowsTheCopyWhenWhatItNamesIsGone) {
  const fs::path moved = makeProgram("Moved/Stillhand.app");
  const fs::path other = makeProgram("Other/Stillhand.app");
  std::string error;

  ASSERT_TRUE(writeAutostart(entry, (root / "Gone/Stillhand.app/stillhand").string(), error));
  EXPECT_TRUE(followMovedCopy(entry, moved.string()));
  EXPECT_EQ(autostartExecutable(entry), moved.string());

  EXPECT_FALSE(followMovedCopy(entry, moved.string())) << "already ours";
  // The entry now names the moved program, which exists, so it must not be taken over.
  EXPECT_FALSE(followMovedCopy(entry, other.string())) << "another copy that still exists";
  EXPECT_EQ(autostartExecutable(entry), moved.string());

  // This target is missing too, but its file name is not stillhand: a dead path alone is not
  // enough to rewrite an entry.
  ASSERT_TRUE(writeAutostart(entry, (root / "gone/some-other-program").string(), error));
  EXPECT_FALSE(followMovedCopy(entry, moved.string())) << "not an entry of ours";
  ASSERT_TRUE(removeAutostart(entry, error));
  EXPECT_FALSE(followMovedCopy(entry, moved.string())) << "no entry, none made";
  EXPECT_FALSE(fs::exists(entry));
}

}  // namespace
}  // namespace stillhand::app
