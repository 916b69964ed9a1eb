// stillhand-release, run as the publisher runs it.
#include <fstream>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <sodium.h>

#include "support/Run.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "support/ZipWriter.h"
#include "updater/ArchiveCheck.h"
#include "updater/Update.h"

namespace stillhand {
namespace {

namespace fs = std::filesystem;
using test::makeZip;
using test::readAll;
using test::runProgram;

const std::string kTool = STILLHAND_RELEASE_TOOL;
const std::string kUrl = "https://releases.example.org/Stillhand-2.0.zip";

// Takes off newlines at the end, however many, and no other white space. An empty string stays
// empty.
std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == '\n')
    s.pop_back();
  return s;
}

// The mask leaves the nine read, write and execute bits, so a set-group-ID or sticky bit doesn't
// upset a comparison.
fs::perms permsOf(const fs::path& p) {
  return fs::status(p).permissions() & fs::perms::all;
}

// Each test gets its own fixture and so its own folder. SetUp makes the archive but no key: a test
// that signs has to call keygen() first, unless the lack of a key is its subject.
class ReleaseTool : public ::testing::Test {
 protected:
  // Must stay ahead of key and archive, since members are initialised in the order they are
  // declared and both paths are built from it.
  test::TempDir dir;
  fs::path key = dir / "keys" / "update.key";
  fs::path archive = dir / "Stillhand-2.0.zip";

  // The version file says 2.0, the version that the tests which expect success pass to --version.
  void SetUp() override {
    std::ofstream(archive, std::ios::binary)
        << makeZip({{"Stillhand.app/stillhand", "#!/bin/sh\n", std::nullopt, true},
                    {"Stillhand.app/version", "2.0\n"}});
  }
  test::Ran keygen() { return runProgram({kTool, "keygen", "--key", key.string()}); }
  test::Ran sign(std::vector<std::string> extra) {
    std::vector<std::string> argv = {kTool, "sign", archive.string(), "--key", key.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return runProgram(argv);
  }
};

// Nothing has made the "keys" folder yet, so keygen has to create it, open to its owner alone
// (0700), with the key file in it at 0600.
TEST_F(ReleaseTool, KeygenKeepsTheSecretKeyPrivateAndNeverPrintsIt) {
  const auto ran = keygen();
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(permsOf(key), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(permsOf(key.parent_path()), fs::perms::owner_all);
  const std::string secret = trimmed(readAll(key));
  const std::string publicKey = trimmed(readAll(key.string() + ".pub"));
  EXPECT_EQ(secret.size(), 88u);
  EXPECT_TRUE(decodePublicKey(publicKey));
  // Standard output is the public key and one newline, nothing more, so a script can take it as it
  // is. Other messages belong on standard error.
  EXPECT_EQ(ran.out, publicKey + "\n");
  EXPECT_EQ(ran.out.find(secret), std::string::npos);
  EXPECT_EQ(ran.err.find(secret), std::string::npos);
  // The secret key's second half is the public key, in the form libsodium keeps it.
  EXPECT_EQ(ran.err.find(secret.substr(0, 40)), std::string::npos);

  // Never replaced: copies built with its public key can only be updated with it.
  const auto again = keygen();
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("already exists"), std::string::npos);
  EXPECT_EQ(trimmed(readAll(key)), secret);
}

// XDG_CONFIG_HOME comes first. Set but empty, it counts as unset and the key goes below
// $HOME/.config, where keygen has to make the missing folders, "home" included.
TEST_F(ReleaseTool, KeygenDefaultsToTheUsersConfigFolder) {
  const auto ran = runProgram({kTool, "keygen"}, {{"XDG_CONFIG_HOME", dir.path().string()}});
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(fs::exists(dir / "stillhand-release" / "update.key"));
  const auto home =
      runProgram({kTool, "keygen"}, {{"XDG_CONFIG_HOME", ""}, {"HOME", (dir / "home").string()}});
  ASSERT_EQ(home.status, 0) << home.err;
  EXPECT_TRUE(fs::exists(dir / "home" / ".config" / "stillhand-release" / "update.key"));
}

// Feeds what the tool prints to the updater's own decoders, so the two can't drift apart in format
// without failing here.
TEST_F(ReleaseTool, SignPrintsAFeedTheUpdaterAccepts) {
  ASSERT_EQ(keygen().status, 0);
  for (const bool withNotes : {true, false}) {
    SCOPED_TRACE(withNotes ? "with notes" : "without notes");
    std::vector<std::string> extra = {"--version", "2.0", "--url", kUrl};
    // Quotes, a line break and a two-byte UTF-8 letter: the feed has to carry them so that
    // decoding gives back the same bytes.
    if (withNotes) extra.insert(extra.end(), {"--notes", "Faster \"swipes\"\nand caf\xC3\xA9."});
    const auto ran = sign(extra);
    ASSERT_EQ(ran.status, 0) << ran.err;
    const auto update = decodeFeed(ran.out);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->version, "2.0");
    EXPECT_EQ(update->zip, kUrl);
    // Without --notes the feed has to decode to no notes at all, not to an empty string.
    EXPECT_EQ(update->notes, withNotes
                                 ? std::optional<std::string>("Faster \"swipes\"\nand caf\xC3\xA9.")
                                 : std::nullopt);
    ASSERT_TRUE(update->signature);
    // The key comes from the .pub file, so this also shows that the two files keygen wrote belong
    // together.
    const auto publicKey = decodePublicKey(trimmed(readAll(key.string() + ".pub")));
    const auto signature = decodeSignature(*update->signature);
    ASSERT_TRUE(publicKey && signature);
    int error = 0;
    const auto bytes = MappedFile::open(archive, error);
    ASSERT_TRUE(bytes);
    // The signature covers the bytes of the zip file as it lies on disk, not its unpacked entries.
    EXPECT_TRUE(signatureMatches(bytes->bytes(), *signature, *publicKey));
  }
}

// Status 1 is for a release that is refused, 2 for a missing option. Either way standard output
// stays empty, so a refused release never yields a feed.
TEST_F(ReleaseTool, SignRefusesWhatCouldNeverInstall) {
  ASSERT_EQ(keygen().status, 0);
  struct Row {
    const char* name;
    std::string archiveBytes;  // empty: the archive from SetUp
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  // These arguments suit a 2.0 bundle, so a row that uses them can fail only through its archive.
  const std::vector<std::string> good = {"--version", "2.0", "--url", kUrl};
  // Some archives have more than one fault, and the text sets which must be told. The one with
  // "../escaped" has no version file either, yet the message has to name the entry that leaves its
  // folder. In the last archive Stillhand.app matches 2.0 and Other.app still stops it: one good
  // bundle is not enough.
  const Row rows[] = {
      {"plain http", "", {"--version", "2.0", "--url", "http://example.org/S.zip"}, 1, "https"},
      {"version with a slash", "", {"--version", "2/0", "--url", kUrl}, 1, "version"},
      {"empty version", "", {"--version", "", "--url", kUrl}, 1, "version"},
      {"not a zip", "<html>404</html>", good, 1, "not a zip"},
      {"entry climbing out", makeZip({{"Stillhand.app/x", "x"}, {"../escaped", "x"}}), good, 1,
       "leaves its folder"},
      {"no app at the top", makeZip({{"dist/Stillhand.app/stillhand", "x"}}), good, 1,
       "no .app folder"},
      // The bundle must be the release the feed announces, or the updater refuses it.
      {"a bundle of another version",
       "",
       {"--version", "2.1", "--url", kUrl},
       1,
       "of version 2.0, not 2.1"},
      {"an older bundle", makeZip({{"Stillhand.app/x", "x"}, {"Stillhand.app/version", "1.9\n"}}),
       good, 1, "of version 1.9, not 2.0"},
      {"a bundle without a version file", makeZip({{"Stillhand.app/stillhand", "x"}}), good, 1,
       "without a one-line \"version\" file"},
      {"a second bundle of another version",
       makeZip({{"Stillhand.app/version", "2.0\n"}, {"Other.app/version", "1.0\n"}}), good, 1,
       "Other.app of version 1.0"},
      {"notes not UTF-8", "", {"--version", "2.0", "--url", kUrl, "--notes", "\xFF"}, 1, "UTF-8"},
      {"no --url", "", {"--version", "2.0"}, 2, "--url"},
      {"no --version", "", {"--url", kUrl}, 2, "--version"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Written afresh for each row, so no row signs the archive of the one before. The stream is a
    // temporary that closes at the end of the statement, which puts the bytes in the file before
    // the tool reads it.
    std::ofstream(archive, std::ios::binary | std::ios::trunc)
        << (row.archiveBytes.empty()
                ? makeZip({{"Stillhand.app/stillhand", "x"}, {"Stillhand.app/version", "2.0\n"}})
                : row.archiveBytes);
    const auto ran = sign(row.args);
    EXPECT_EQ(ran.status, row.status);
    // Many rows share status 1, so only the message shows that the tool refused for the reason
    // meant.
    EXPECT_NE(ran.err.find(row.says), std::string::npos) << ran.err;
    EXPECT_TRUE(ran.out.empty());
  }
  // Spelled out because sign() passes the fixture's archive, which exists. The key is good here,
  // so the missing zip is what fails.
  const auto noArchive = runProgram({kTool, "sign", (dir / "missing.zip").string(), "--key",
                                     key.string(), "--version", "2.0", "--url", kUrl});
  EXPECT_EQ(noArchive.status, 1);
  EXPECT_NE(noArchive.err.find("No such file"), std::string::npos);
}

TEST_F(ReleaseTool, SignNeedsAKeyMadeByKeygen) {
  // No keygen has run, so the key file is missing, and the message has to give the path that was
  // tried.
  const auto missing = sign({"--version", "2.0", "--url", kUrl});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find(key.string()), std::string::npos);
  // The failed sign is not expected to have made the folder, and a stream can't create one, so the
  // test does before it writes the damaged key.
  fs::create_directories(key.parent_path());
  std::ofstream(key) << "not a key\n";
  const auto damaged = sign({"--version", "2.0", "--url", kUrl});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_NE(damaged.err.find("not a key"), std::string::npos);
}

}  // namespace
}  // namespace stillhand
