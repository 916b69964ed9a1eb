// Where the settings button finds the help page: beside the program, else in the share
// folder of its install prefix; never anywhere the environment points to.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>

#include <gtest/gtest.h>

#include "app/HelpPage.h"

namespace stillhand::app {
namespace {

// Builds small folder trees in temporary directories and asks helpPagePath which page it finds in
// them. This helper makes a page along with its parent folders; the first test adds pages one at a
// time, so each check shows what the latest one changed. Found paths come back canonical, so the
// expected ones go through canonicalPath as well.
void touch(const QString& path) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write("<html></html>");
}

TEST(HelpPage, BesideTheProgramThenTheInstalledShareFolder) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString bundle = root.filePath("Stillhand.app");
  const QString bin = root.filePath("usr/bin");
  QDir().mkpath(bundle);
  QDir().mkpath(bin);

  EXPECT_FALSE(helpPagePath(bundle)) << "no page anywhere";
  EXPECT_FALSE(helpPagePath(bin));

  touch(root.filePath("usr/share/stillhand/input-access.html"));
  // From usr/bin the prefix is usr, so the page in usr/share is found. The bundle lies directly
  // under root, outside that prefix.
  EXPECT_EQ(helpPagePath(bin),
            QDir(root.filePath("usr/share/stillhand")).canonicalPath() + "/input-access.html");
  EXPECT_FALSE(helpPagePath(bundle)) << "another prefix's page is not ours";

  touch(bundle + "/input-access.html");
  EXPECT_EQ(helpPagePath(bundle), QDir(bundle).canonicalPath() + "/input-access.html");

  touch(bin + "/input-access.html");
  EXPECT_EQ(helpPagePath(bin), QDir(bin).canonicalPath() + "/input-access.html")
      << "beside the program comes first";
}

TEST(HelpPage, AFolderOfThatNameIsNoPage) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  QDir().mkpath(root.filePath("input-access.html"));
  EXPECT_FALSE(helpPagePath(root.path()));
}

TEST(HelpPage, TheEnvironmentPointsNowhere) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  touch(root.filePath("share/stillhand/input-access.html"));
  touch(root.filePath("input-access.html"));
  // Both variables name a folder that does hold a page, while the program folder below is empty,
  // so a result could only come from the environment.
  setenv("XDG_DATA_DIRS", qPrintable(root.filePath("share")), 1);
  setenv("XDG_DATA_HOME", qPrintable(root.filePath("share")), 1);
  QTemporaryDir program;
  EXPECT_FALSE(helpPagePath(program.path()));
}

}  // namespace
}  // namespace stillhand::app
