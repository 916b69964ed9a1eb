// Where the running copy lives and where it may unpack updates.
#include <fstream>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/linux/bundle/LinuxRunningApp.h"
#include "support/TempDir.h"

namespace stillhand::platform {
namespace {

namespace fs = std::filesystem;

// The bundle is the folder that holds the executable, if its name ends in exactly ".app": ".apps",
// a plain "app" and a bare file name don't count. The test creates none of these paths, so the
// answer comes from their text.
TEST(LinuxRunningApp, OnlyAnExecutableInAnAppFolderHasABundle) {
  struct Row {
    const char* executable;
    std::optional<fs::path> bundle;
  };
  const Row rows[] = {
      {"/home/ann/Applications/Stillhand.app/stillhand", "/home/ann/Applications/Stillhand.app"},
      {"/opt/Other Name.app/stillhand", "/opt/Other Name.app"},
      {"/usr/bin/stillhand", std::nullopt},
      {"/opt/stillhand.apps/stillhand", std::nullopt},
      {"/opt/app/stillhand", std::nullopt},
      {"stillhand", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.executable);
    EXPECT_EQ(bundleOf(row.executable), row.bundle);
  }
  // The test program itself is no bundle: it is what a package install looks like.
  EXPECT_EQ(LinuxRunningApp().bundlePath(), std::nullopt);
}

TEST(LinuxRunningApp, PrivateMeansOursAloneAndNoLink) {
  test::TempDir dir;
  // The mode is set in a second step because the umask can take bits away from a folder as it is
  // created.
  const auto make = [&](const char* name, fs::perms perms) {
    fs::create_directory(dir / name);
    fs::permissions(dir / name, perms);
    return dir / name;
  };
  EXPECT_TRUE(isPrivateDirectory(make("private", fs::perms::owner_all)));
  // Each refused folder adds a little to the 0700 that passed: this one is 0705, the next 0710.
  // One bit for group or others is enough.
  EXPECT_FALSE(isPrivateDirectory(
      make("shared", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec)));
  EXPECT_FALSE(isPrivateDirectory(make("group", fs::perms::owner_all | fs::perms::group_exec)));
  // The link leads to the folder that has just passed, so a check that followed it would say yes.
  fs::create_directory_symlink(dir / "private", dir / "link");
  EXPECT_FALSE(isPrivateDirectory(dir / "link"));
  // With mode 0400 nobody else has access, which leaves its being a file as the reason to refuse
  // it.
  std::ofstream(dir / "file").flush();
  fs::permissions(dir / "file", fs::perms::owner_read);
  EXPECT_FALSE(isPrivateDirectory(dir / "file"));
  EXPECT_FALSE(isPrivateDirectory("relative"));
  EXPECT_FALSE(isPrivateDirectory(dir / "missing"));

  // The mode is the good 0700, so the owner alone makes the difference. Giving a folder away takes
  // privileges; where chown fails, this case is skipped.
  const auto someoneElses = make("someone-elses", fs::perms::owner_all);
  if (::chown(someoneElses.c_str(), 65534, 65534) == 0) {
    EXPECT_FALSE(isPrivateDirectory(someoneElses));
  }
}

TEST(LinuxRunningApp, PrivateDirectoryIsTheRuntimeDirOrAFreshFolderOfOurs) {
  test::TempDir dir;
  fs::create_directory(dir / "runtime");
  fs::permissions(dir / "runtime", fs::perms::owner_all);
  // A runtime folder that is private is returned as it is, with nothing made inside it.
  EXPECT_EQ(choosePrivateDirectory((dir / "runtime").c_str(), dir.path().c_str()), dir / "runtime");

  // One more bit makes it 0701, no longer private, so from here on the same folder has to be
  // turned down.
  fs::permissions(dir / "runtime", fs::perms::owner_all | fs::perms::others_exec);
  const std::string shared = (dir / "runtime").string();
  // Shared, unset, empty and relative all fall back to a new folder under the second argument. The
  // cast gives the list one element type; a bare nullptr would not compile here.
  for (const char* runtime :
       {shared.c_str(), static_cast<const char*>(nullptr), "", "relative/runtime"}) {
    SCOPED_TRACE(runtime ? runtime : "(unset)");
    const auto chosen = choosePrivateDirectory(runtime, dir.path().c_str());
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->parent_path(), dir.path());
    // rfind from position 0 can match only at the start, so 0 means the name begins with the
    // prefix.
    EXPECT_EQ(chosen->filename().string().rfind("stillhand-", 0), 0u);
    EXPECT_TRUE(isPrivateDirectory(*chosen));
  }
  // A fresh random name each time, never one that someone could have made first.
  const auto a = choosePrivateDirectory(nullptr, dir.path().c_str());
  const auto b = choosePrivateDirectory(nullptr, dir.path().c_str());
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  // The parent is not created on demand: if it is missing, there is no folder to offer.
  EXPECT_FALSE(choosePrivateDirectory(nullptr, (dir / "missing").c_str()));
}

}  // namespace
}  // namespace stillhand::platform
