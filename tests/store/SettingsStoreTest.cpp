// The stored shortcut in a real QSettings file: damaged files fall back to the default
// without a crash, and the next save repairs them.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <sys/wait.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include "model/Model.h"
#include "platform/fake/FakeAppActivity.h"
#include "platform/fake/FakeEventTap.h"
#include "platform/fake/FakeHotKeys.h"
#include "platform/fake/FakeInputAccess.h"
#include "platform/fake/FakeKeyMonitor.h"
#include "platform/fake/FakeKeyboardLayout.h"
#include "platform/fake/ManualMainQueue.h"
#include "platform/linux/qt/QSettingsStore.h"

namespace stillhand {
namespace {

namespace fake = platform::fake;
using platform::QSettingsStore;

// Serves both as the expected stored bytes and as the sign of a repaired file, so it must match
// the encoder's output exactly, member order included.
const std::string kDefaultJson = R"({"keyCode":37,"modifiers":6400,"label":"Ctrl+Alt+Super+L"})";

// The user's configuration folder, pointed at a temporary one before anything reads it.
class ConfigHome : public ::testing::Environment {
 public:
  // GoogleTest runs this before the first test, so the variable is set before a store is created
  // there. The final 1 overwrites a value inherited from the user's session.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    setenv("XDG_CONFIG_HOME", dir.path().toUtf8().constData(), 1);
  }
  QTemporaryDir dir;
};
// GoogleTest owns and deletes the object. The pointer is kept only so that a test can ask for the
// folder's path.
ConfigHome* const configHome =
    static_cast<ConfigHome*>(::testing::AddGlobalTestEnvironment(new ConfigHome));

class SettingsStore : public ::testing::Test {
 protected:
  // The tests declare the store before the model, so the model is destroyed first and its store is
  // still there until then.
  std::unique_ptr<Model> start(platform::KeyValueStore& store) {
    return std::make_unique<Model>(
        ModelServices{access, blocker, queue, store, hotKeys, monitor, layout, activity, [] {}});
  }
  QString path() const { return dir.filePath("Stillhand.conf"); }
  // The size is passed on explicitly because some contents hold NUL bytes. The file is closed on
  // return, before a store opens it. A failed ASSERT leaves only this helper, not the calling
  // test.
  void writeFile(const std::string& bytes) {
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
  }

  // GoogleTest builds a new fixture for each test, so each starts with an empty folder. Members
  // are initialised in declaration order, so tap has to stay above blocker, which is built from
  // it.
  QTemporaryDir dir;
  fake::FakeInputAccess access;
  fake::FakeEventTapService tap;
  SwipeBlocker blocker{tap};
  fake::ManualMainQueue queue;
  fake::FakeHotKeyService hotKeys;
  fake::FakeKeyMonitor monitor;
  fake::FakeKeyboardLayout layout;
  fake::FakeAppActivity activity;
};

TEST_F(SettingsStore, ProgramSettingsLiveUnderStillhandInTheConfigFolder) {
  QSettingsStore store;
  // Starting the model is enough to write the file: with nothing stored, the default is saved at
  // once.
  auto model = start(store);
  const QString expected = configHome->dir.filePath("Stillhand/Stillhand.conf");
  ASSERT_TRUE(QFile::exists(expected));
  QSettings raw(expected, QSettings::IniFormat);
  const QVariant value = raw.value("shortcut.v1");
  EXPECT_EQ(value.typeId(), QMetaType::QByteArray) << "stored as bytes, not as text";
  EXPECT_EQ(value.toByteArray().toStdString(), kDefaultJson);
}

TEST_F(SettingsStore, RecordedShortcutIsLoadedAtTheNextStart) {
  QSettingsStore store(path());
  {
    auto model = start(store);
    model->startRecording();
    // Stands for the user pressing key 40 with Command while recording. The first model is gone
    // when the block ends, so the second can learn of this shortcut only from what was stored.
    monitor.type(platform::KeyDown{40, platform::kEventFlagCommand});
  }
  QSettingsStore later(path());
  auto model = start(later);
  EXPECT_EQ(model->shortcut(), (Shortcut{40, kCommandKey, "Super+K"}));
}

TEST_F(SettingsStore, DamagedFileFallsBackToTheDefaultAndIsRepaired) {
  struct Row {
    const char* name;
    std::string file;
  };
  const Row rows[] = {
      {"binary garbage", std::string("\x00\xff\xfe\x01[\x7f=\x00\x00", 9)},
      {"cut off inside the value", "[General]\nshortcut.v1=@ByteArray({\"keyCode\":37,\"mod"},
      {"cut off inside a character", "[General]\nshortcut.v1=@ByteArray(\xe2\x8c"},
      {"not JSON inside", "[General]\nshortcut.v1=@ByteArray(not json)\n"},
      {"a text value", "[General]\nshortcut.v1=hello\n"},
      {"a number", "[General]\nshortcut.v1=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)\n"},
      {"broken section lines", "[[[General\n=\n=x\n[\nshortcut.v1\n"},
      {"wrong members", "[General]\nshortcut.v1=@ByteArray({\"keyCode\":-1})\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    writeFile(row.file);
    QSettingsStore store(path());
    auto model = start(store);
    EXPECT_EQ(model->shortcut(), defaultShortcut());
    // Damage is not reported to the user as an error; the default simply takes over.
    EXPECT_FALSE(model->error());
    EXPECT_EQ(QSettingsStore(path()).data("shortcut.v1"), kDefaultJson) << "the save repaired it";
  }
}

// A file we may write but not read: the load falls back, and the save replaces the file.
// Root reads every file, so as root the case runs in a child that became nobody.
TEST_F(SettingsStore, UnreadableFileFallsBackToTheDefaultAndIsRepaired) {
  // Returns a bool instead of using EXPECT, because a failure recorded in the forked child would
  // never reach the parent's test result.
  const auto scenario = [this]() -> bool {
    // A valid shortcut that differs from the default. If the file could be read after all, the
    // model would hold key 40 and the comparison below would fail.
    writeFile(
        "[General]\nshortcut.v1=@ByteArray({\"keyCode\":40,\"modifiers\":256,\"label\":\"x\"})\n");
    if (!QFile::setPermissions(path(), QFileDevice::WriteOwner)) return false;
    QSettingsStore store(path());
    auto model = start(store);
    return model->shortcut() == defaultShortcut() &&
           QSettingsStore(path()).data("shortcut.v1") == kDefaultJson;
  };
  if (geteuid() != 0) {
    EXPECT_TRUE(scenario());
    return;
  }
  // Qt keeps one hex digit for each class of user, so 0x7777 means read, write and enter for
  // everyone. The folder was made by root for itself alone, and the child needs to create files in
  // it as user 65534.
  ASSERT_TRUE(QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7777)));
  const pid_t child = fork();
  ASSERT_NE(child, -1) << "fork: " << std::strerror(errno);
  if (child == 0) {
    // The group goes first, since a process that has given up root may no longer change it. If
    // either step fails, && stops before the scenario runs as root.
    const bool ok = setgid(65534) == 0 && setuid(65534) == 0 && scenario();
    // _exit skips destructors and exit handlers. The child holds copies of the parent's objects,
    // and cleaning them up could remove temporary folders the parent still uses.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has not exited normally, so a crash in the scenario fails the test
  // as well.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
}  // namespace stillhand
