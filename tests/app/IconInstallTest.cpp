// A bundle's icons copied into the user's hicolor theme, on real files.
#include <fstream>
#include <iterator>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/IconInstall.h"

namespace stillhand::app {
namespace {

namespace fs = std::filesystem;

// Checks the icon copying on a real folder tree: write lays out a source bundle,
// installBundleIcons copies from it, and read fetches the copies for comparison. The longer test
// is one sequence on the same tree, with a first install, an unchanged repeat, a changed icon and
// a missing one, so each step relies on the files the one before left. A file that can't be opened
// reads as an empty string, so a missing copy shows up as a mismatch.
std::string read(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

TEST(IconInstall, TheUsersHicolorThemeFollowsXdgDataHome) {
  EXPECT_EQ(userHicolorPath("/data", "/home/u"), fs::path("/data/icons/hicolor"));
  EXPECT_EQ(userHicolorPath("relative", "/home/u"), fs::path("/home/u/.local/share/icons/hicolor"));
  EXPECT_EQ(userHicolorPath(nullptr, "/home/u"), fs::path("/home/u/.local/share/icons/hicolor"));
  EXPECT_EQ(userHicolorPath(nullptr, nullptr), fs::path());
}

TEST(IconInstall, TheBundlesIconsGoInUnderOurNamesAndFollowItsChanges) {
  // The process id in the name keeps runs at the same time out of each other's folders.
  const fs::path root = fs::temp_directory_path() / ("icons-" + std::to_string(::getpid()));
  const fs::path bundle = root / "Stillhand.app", hicolor = root / "data/icons/hicolor";
  write(bundle / "icons/stillhand-locked.svg", "<svg>locked</svg>");
  write(bundle / "icons/stillhand-unlocked.svg", "<svg>unlocked</svg>");
  // Reads the files again at each call, in a fixed order: index 2 is the unlocked icon, which the
  // update step below looks at.
  const auto installed = [&] {
    return std::vector<std::string>{read(hicolor / "scalable/apps/stillhand.svg"),
                                    read(hicolor / "scalable/status/stillhand-locked.svg"),
                                    read(hicolor / "scalable/status/stillhand-unlocked.svg")};
  };
  std::string error;
  ASSERT_TRUE(installBundleIcons(bundle, hicolor, error)) << error;
  // The locked drawing is expected twice, since it also serves as the application's own icon,
  // stillhand.svg.
  EXPECT_EQ(installed(), (std::vector<std::string>{"<svg>locked</svg>", "<svg>locked</svg>",
                                                   "<svg>unlocked</svg>"}));
  // The same again writes nothing: each file is still the one written first.
  const auto inode = [&] {
    // Zeroed first, so a failed stat gives inode 0 and not an indeterminate number.
    struct stat st {};
    ::stat((hicolor / "scalable/status/stillhand-locked.svg").c_str(), &st);
    return st.st_ino;
  };
  const auto first = inode();
  EXPECT_TRUE(installBundleIcons(bundle, hicolor, error)) << error;
  EXPECT_EQ(inode(), first);
  // An update's new drawing replaces the old one.
  write(bundle / "icons/stillhand-unlocked.svg", "<svg>unlocked 2</svg>");
  ASSERT_TRUE(installBundleIcons(bundle, hicolor, error)) << error;
  EXPECT_EQ(installed()[2], "<svg>unlocked 2</svg>");
  // A bundle without its icons says which one is missing.
  fs::remove(bundle / "icons/stillhand-locked.svg");
  EXPECT_FALSE(installBundleIcons(bundle, hicolor, error));
  EXPECT_NE(error.find("stillhand-locked.svg"), std::string::npos) << error;
  fs::remove_all(root);
}

}  // namespace
}  // namespace stillhand::app
