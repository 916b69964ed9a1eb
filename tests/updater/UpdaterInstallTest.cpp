// The installation on a scripted network, scripted programs and real files in a temporary
// folder: every way it can fail, the refusals that keep it safe, and the hand-over.
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <sodium.h>

#include "platform/fake/FakeHttpClient.h"
#include "platform/fake/FakeProcesses.h"
#include "platform/fake/FakeRunningApp.h"
#include "platform/fake/ManualMainQueue.h"
#include "support/TempDir.h"
#include "support/ZipWriter.h"
#include "updater/HandOverScript.h"
#include "updater/Updater.h"

namespace stillhand {
namespace {

namespace fs = std::filesystem;
using platform::ProcessResult;
using platform::fake::FakeHttpClient;
using platform::fake::FakeProcesses;
using platform::fake::FakeRunningApp;
using platform::fake::ManualMainQueue;
using test::makeZip;

const std::string kFeed = "https://releases.example.org/site/version.json";
const std::string kZip = "https://releases.example.org/Stillhand-2.0.zip";
const std::string kDownloading = "Downloading Stillhand 2.0\u2026";

// The length libsodium gives includes a closing NUL, which the resize drops: 32 bytes need 45
// characters of room and leave 44 of text.
std::string base64(const unsigned char* data, std::size_t size) {
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// A file that can't be opened reads as empty text, so comparing with a known content also fails
// when the file is missing.
std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Makes missing parent folders and replaces an existing file. The stream is a temporary that
// closes at the end of the statement, so the text can be read back at once.
void writeFile(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// Stands in for unzip: makes what the archive would hold in the folder after "-d". Every
// bundle also gets the version file the build writes, with `bundleVersion` (none: no file).
std::function<ProcessResult(const FakeProcesses::Call&)> extracting(
    std::vector<std::string> files, std::optional<std::string> bundleVersion = "2.0\n") {
  // Captures by value, because the returned function is called long after the arguments are gone.
  return [files, bundleVersion](const FakeProcesses::Call& call) {
    // The arguments are "-q", the archive, "-d" and the folder, so the folder is at index 3.
    const fs::path folder = call.args.at(3);
    for (const auto& file : files) {
      // A trailing slash asks for an empty folder instead of a file.
      if (file.back() == '/') {
        fs::create_directories(folder / file);
      } else {
        writeFile(folder / file, "content");
      }
      const auto app = file.find(".app/");
      // True only when the first slash of the path is the one that ends ".app". In
      // "Stillhand.app/stillhand", ".app/" is found at 9 and the first slash at 13, so the bundle
      // gets a version file. In "dist/Stillhand.app/stillhand" they are at 14 and 4, so it gets
      // none.
      if (bundleVersion && app != std::string::npos && file.find('/') == app + 4) {
        writeFile(folder / file.substr(0, app + 4) / "version", *bundleVersion);
      }
    }
    // Started, and ended with exit status 0.
    return ProcessResult{true, 0};
  };
}

// Public, so the failure table's rows can set it up.
class UpdaterInstall : public ::testing::Test {
 public:
  // Sets up a case in which everything succeeds, and each failure row then spoils one part of it.
  // The key pair is new for every test, with its public half in the settings and its secret half
  // kept for signing.
  UpdaterInstall() {
    // sodium_init() returns 1 when the library was already set up by an earlier test, so only a
    // negative result is a failure.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(publicKey, secretKey);
    settings.publicKey = base64(publicKey, sizeof publicKey);
    fs::create_directories(root / "private");
    fs::permissions(root / "private", fs::perms::owner_all);
    app.privateDir = root / "private";
    app.bundle = root / "apps" / "Stillhand.app";
    // The installed copy. Its text "old" lets a test prove that a refused update left it alone.
    writeFile(*app.bundle / "stillhand", "old");
    processes.tool = extracting({"Stillhand.app/stillhand"});
    // Must come after the key pair is made, because it signs with the secret key.
    update = signedUpdate(archive);
  }

  // Takes the secret key as an argument, so that a row can sign with a key the updater doesn't
  // know. The length output is null because a detached Ed25519 signature has a fixed size.
  std::string signatureOf(const std::string& bytes, const unsigned char* secret) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()),
                         bytes.size(), secret);
    return base64(sig, sizeof sig);
  }
  // The signature covers the archive's bytes and not the version, so one archive can be offered
  // under any version. This is why the version file inside the bundle has to be compared as well.
  Update signedUpdate(const std::string& bytes, const std::string& version = "2.0") const {
    return Update(version, kZip, std::nullopt, signatureOf(bytes, secretKey));
  }
  // Builds the updater late, so that a test can first change the settings or the app. A missing
  // bundle or feed already shows in the message at construction.
  Updater& make() {
    updater.emplace(UpdaterServices{http, queue, processes, app}, settings);
    subscription = updater->subscribe([this] { busySeen.push_back(updater->busy()); });
    return *updater;
  }
  // The version becomes part of a folder name. With "1.4/../x" the path would lead to "x" in the
  // private folder, so such a version must be refused before any folder is made.
  fs::path unpackFolder(const std::string& version = "2.0") const {
    return root / "private" / ("Stillhand " + version);
  }
  // For bundles refused after unpacking: the unpacked files are removed and the installed copy is
  // unchanged.
  void expectRefusedBundleGone() const {
    EXPECT_FALSE(fs::exists(unpackFolder()));
    EXPECT_EQ(readFile(*app.bundle / "stillhand"), "old");
  }

  test::TempDir root;
  unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
  unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
  FakeHttpClient http;
  ManualMainQueue queue;
  FakeProcesses processes;
  FakeRunningApp app;
  // The key is filled in by the constructor, once the pair exists.
  UpdaterSettings settings{kFeed, "", "1.4"};
  // Empty until make() is called.
  std::optional<Updater> updater;
  ObservableObject::Subscription subscription;
  std::vector<bool> busySeen;  // busy as each change was announced

  // Only the names and bytes of this archive count. The scripted tool doesn't unpack it;
  // extracting() decides which files appear.
  const std::string archive =
      makeZip({{"Stillhand.app/stillhand", "#!/bin/sh\necho new\n", std::nullopt, true}});
  Update update;  // signed with the key above
};

// Follows an installation that succeeds: download, unpacking off the main thread, then the script
// and the quit on the main queue.
TEST_F(UpdaterInstall, HandsOverToTheScriptAndQuits) {
  // Left in the unpack folder so the test can prove that it is cleared before unpacking.
  writeFile(unpackFolder() / "stale-from-an-earlier-try", "x");
  Updater& u = make();
  u.install(update);
  EXPECT_TRUE(u.busy());
  EXPECT_EQ(u.message(), kDownloading);
  ASSERT_EQ(http.requests().size(), 1u);
  EXPECT_EQ(http.requests()[0].url, kZip);
  EXPECT_TRUE(http.requests()[0].download);
  // The default cap, 256 MiB or 268,435,456 bytes.
  EXPECT_EQ(http.requests()[0].maxBytes, 256u << 20);

  // Verifying and unpacking happen within this call, and only the hand-over is left for the queue.
  http.respond(archive);
  // Unpacked off the main thread; nothing handed over before the main queue runs.
  const fs::path folder = unpackFolder();
  ASSERT_EQ(processes.runs().size(), 1u);
  EXPECT_EQ(processes.runs()[0].tool, "/usr/bin/unzip");
  EXPECT_EQ(
      processes.runs()[0].args,
      (std::vector<std::string>{"-q", (folder / "Stillhand.zip").string(), "-d", folder.string()}));
  EXPECT_TRUE(processes.spawns().empty());
  EXPECT_FALSE(fs::exists(folder / "stale-from-an-earlier-try"));
  // The archive is deleted once unpacked, so it doesn't stay beside the bundle.
  EXPECT_FALSE(fs::exists(folder / "Stillhand.zip"));
  queue.runPending();

  ASSERT_EQ(processes.spawns().size(), 1u);
  const auto spawn = processes.spawns()[0];
  EXPECT_EQ(spawn.tool, "/bin/bash");
  // The script's last two arguments are the installed bundle and then the unpacked one. Swapping
  // them would exchange old and new.
  EXPECT_EQ(spawn.args,
            (std::vector<std::string>{(folder / "update.sh").string(), "4242", app.bundle->string(),
                                      (folder / "Stillhand.app").string()}));
  EXPECT_EQ(readFile(folder / "update.sh"), kHandOverScript);
  // The mask keeps just the read, write and execute bits, which must be 0755.
  EXPECT_EQ(fs::status(folder / "update.sh").permissions() & fs::perms::all,
            static_cast<fs::perms>(0755));
  EXPECT_EQ(app.quits, 1);
  // Quitting with the download message still showing and busy still on.
  EXPECT_TRUE(u.busy());
  EXPECT_EQ(u.message(), kDownloading);
}

// Unlike a plain http address, which parses and is refused with a message, an address that doesn't
// parse ends without a message or an announcement.
TEST_F(UpdaterInstall, AnAddressThatDoesNotParseChangesNothing) {
  Updater& u = make();
  for (const char* zip : {"", "Stillhand 2.0.zip", "https://example.org/a b.zip"}) {
    SCOPED_TRACE(zip);
    // A copy in which only the address is changed, so the signature can't be what stops the
    // installation.
    Update bad = update;
    bad.zip = zip;
    u.install(bad);
    EXPECT_FALSE(u.busy());
    EXPECT_FALSE(u.message());
    EXPECT_TRUE(busySeen.empty());
    EXPECT_TRUE(http.requests().empty());
  }
}

TEST_F(UpdaterInstall, ASecondInstallWhileOneRunsDoesNothing) {
  Updater& u = make();
  u.install(update);
  const auto announced = busySeen.size();
  // Offers 3.0, so a second installation that took over would show in the message.
  u.install(signedUpdate(archive, "3.0"));
  EXPECT_EQ(http.requests().size(), 1u);
  EXPECT_EQ(busySeen.size(), announced);
  EXPECT_EQ(u.message(), kDownloading);
}

// Calls swap() directly, since an ordinary installation without an app is refused right after
// unpacking, with a different message. This reaches the check made at the hand-over itself.
TEST_F(UpdaterInstall, AFolderWithoutAnAppAtHandOverIsReported) {
  Updater& u = make();
  fs::create_directories(unpackFolder() / "Contents");
  u.swap(unpackFolder());
  EXPECT_FALSE(u.busy());
  EXPECT_EQ(u.message(), "The update holds no app.");
  EXPECT_TRUE(processes.spawns().empty());
  EXPECT_EQ(app.quits, 0);
}

struct FailureRow {
  const char* name;
  // Runs before the updater is built, so it may change settings, app, tool or update. Null leaves
  // the working setup as it is.
  std::function<void(UpdaterInstall&)> prepare;
  // How the download ends; none for a refusal before anything is fetched.
  std::function<void(UpdaterInstall&)> answer;
  std::string message;
  // Whether the failure comes after the archive tool was called. False proves that the archive was
  // refused without being unpacked.
  bool toolStarts = false;
  // Further expectations, run after those shared by all rows.
  std::function<void(UpdaterInstall&)> verify = nullptr;
};

// GoogleTest prints a parameter with this operator. Without it a failure would show raw bytes
// instead of the row's name.
std::ostream& operator<<(std::ostream& out, const FailureRow& row) {
  return out << row.name;
}

class InstallFailure : public UpdaterInstall, public ::testing::WithParamInterface<FailureRow> {};

// Runs one row: prepare, build the updater, install, then either expect an immediate refusal or
// answer the download and run the queue. All rows must end with busy off, their own message and
// the app still running.
TEST_P(InstallFailure, EndsWithItsMessageAndBusyOff) {
  const FailureRow& row = GetParam();
  if (row.prepare) row.prepare(*this);
  Updater& u = make();
  u.install(update);
  if (!row.answer) {
    EXPECT_TRUE(http.requests().empty());
    EXPECT_EQ(busySeen, std::vector<bool>{false});  // only the message was set
  } else {
    ASSERT_EQ(http.pending(), 1u);
    ASSERT_TRUE(u.busy());
    // Drops the announcements from the start of the installation, so that only those of the ending
    // are compared.
    busySeen.clear();
    row.answer(*this);
    // The failure is already decided, but it doesn't show until the queue runs.
    EXPECT_TRUE(u.busy());
    queue.runPending();
    // busy goes off before the message is set.
    EXPECT_EQ(busySeen, (std::vector<bool>{true, false}));
  }
  EXPECT_FALSE(u.busy());
  EXPECT_EQ(u.message(), row.message);
  EXPECT_EQ(!processes.runs().empty(), row.toolStarts);
  // A script that can't be started has still been tried, so this is the one message for which a
  // spawn may be recorded.
  if (row.message != Updater::kNotStarted) {
    EXPECT_TRUE(processes.spawns().empty());
  }
  EXPECT_EQ(app.quits, 0);
  if (row.verify) row.verify(*this);
}

// These two must stay above the table, which copies them while it is being set up. Objects in one
// file are initialised from top to bottom.
const std::string kDownloadFailed(Updater::kDownloadFailed);
const std::string kUnverified(Updater::kUnverified);

void answerWithArchive(UpdaterInstall& t);

// The columns are name, prepare, answer, message, toolStarts and verify. A missing or wrong
// signature and a bundle whose version doesn't fit end as unverified, while trouble with fetching,
// names or unpacking ends as a failed download.
const FailureRow kFailures[] = {
    {"no downloaded file", nullptr, [](UpdaterInstall& t) { t.http.respond(std::nullopt); },
     kDownloadFailed},
    {"version holding a slash",
     [](UpdaterInstall& t) { t.update = t.signedUpdate(t.archive, "1.4/../x"); }, answerWithArchive,
     kDownloadFailed, false,
     [](UpdaterInstall& t) { EXPECT_TRUE(fs::is_empty(t.root / "private")); }},
    {"unpack folder cannot be made",
     [](UpdaterInstall& t) {
       // A plain file stands where the private folder should be, so no folder can be made beneath
       // it.
       writeFile(t.root / "a-file", "");
       t.app.privateDir = t.root / "a-file";
     },
     answerWithArchive, kDownloadFailed},
    {"archive cannot be copied", nullptr,
     [](UpdaterInstall& t) { t.http.respondWithPath(t.root / "vanished.zip"); }, kDownloadFailed},
    {"archive tool cannot start",
     [](UpdaterInstall& t) {
       // False means the tool never started, and the second value is then the error number.
       t.processes.tool = [](auto&) { return ProcessResult{false, ENOENT}; };
     },
     answerWithArchive, kDownloadFailed, true},
    {"archive tool fails",
     [](UpdaterInstall& t) { t.processes.tool = [](auto&) {
                               // Here the tool did start, and 9 is its exit status.
                               return ProcessResult{true, 9};
                             }; },
     answerWithArchive, kDownloadFailed, true},
    {"no .app at the top level",
     [](UpdaterInstall& t) { t.processes.tool = extracting({"Contents/stillhand"}); },
     answerWithArchive, kDownloadFailed, true},
    {"the app inside a subfolder",
     [](UpdaterInstall& t) { t.processes.tool = extracting({"dist/Stillhand.app/stillhand"}); },
     answerWithArchive, kDownloadFailed, true},
    {"an error page for the archive", nullptr,
     [](UpdaterInstall& t) { t.http.respond("<html><h1>404 Not Found</h1></html>"); },
     kDownloadFailed},
    {"archive over the cap",
     [](UpdaterInstall& t) { t.settings.archiveCap = t.archive.size() - 1; }, answerWithArchive,
     kDownloadFailed},
    {"tampered archive", nullptr,
     [](UpdaterInstall& t) {
       std::string tampered = t.archive;
       // Flips one bit in the middle. The length stays the same, so the signature has to reveal
       // the change.
       tampered[tampered.size() / 2] ^= 1;
       t.http.respond(tampered);
     },
     kUnverified},
    {"signed by another key",
     [](UpdaterInstall& t) {
       unsigned char pk[crypto_sign_PUBLICKEYBYTES];
       unsigned char sk[crypto_sign_SECRETKEYBYTES];
       // A second valid pair, so the signature is well formed and fails only because the updater
       // holds another public key.
       crypto_sign_keypair(pk, sk);
       t.update.signature = t.signatureOf(t.archive, sk);
     },
     answerWithArchive, kUnverified},
    {"entry climbing out with ../",
     [](UpdaterInstall& t) {
       // Signed with the right key, so the signature passes and the entry's name is what gets
       // refused, before the archive tool runs. The answer builds the archive a second time, so
       // makeZip must give the same bytes for the same entries.
       t.update = t.signedUpdate(makeZip({{"Stillhand.app/stillhand", "x"}, {"../escaped", "x"}}));
     },
     [](UpdaterInstall& t) {
       t.http.respond(makeZip({{"Stillhand.app/stillhand", "x"}, {"../escaped", "x"}}));
     },
     kDownloadFailed},
    {"absolute entry",
     [](UpdaterInstall& t) {
       t.update = t.signedUpdate(makeZip({{"/tmp/escaped", "x"}}));
     },
     [](UpdaterInstall& t) {
       t.http.respond(makeZip({{"/tmp/escaped", "x"}}));
     },
     kDownloadFailed},
    {"Unicode name climbing out",
     [](UpdaterInstall& t) {
       // The ordinary name is harmless and only the Unicode name climbs out, so looking at the
       // first alone would let it through.
       t.update = t.signedUpdate(makeZip({{"harmless", "x", "../escaped"}}));
     },
     [](UpdaterInstall& t) {
       t.http.respond(makeZip({{"harmless", "x", "../escaped"}}));
     },
     kDownloadFailed},
    {"a copy from a package", [](UpdaterInstall& t) { t.app.bundle.reset(); }, nullptr,
     std::string(Updater::kPackageManaged)},
    {"a copy built without a feed", [](UpdaterInstall& t) { t.settings.feed.clear(); }, nullptr,
     std::string(Updater::kPackageManaged)},
    // A genuine, signed older release offered as a newer one.
    {"the bundle is an older release",
     [](UpdaterInstall& t) { t.processes.tool = extracting({"Stillhand.app/stillhand"}, "1.3\n"); },
     answerWithArchive, kUnverified, true, [](UpdaterInstall& t) { t.expectRefusedBundleGone(); }},
    {"the bundle is another newer release",
     [](UpdaterInstall& t) { t.processes.tool = extracting({"Stillhand.app/stillhand"}, "3.0\n"); },
     answerWithArchive, kUnverified, true, [](UpdaterInstall& t) { t.expectRefusedBundleGone(); }},
    {"the bundle names no version",
     [](UpdaterInstall& t) {
       t.processes.tool = extracting({"Stillhand.app/stillhand"}, std::nullopt);
     },
     answerWithArchive, kUnverified, true, [](UpdaterInstall& t) { t.expectRefusedBundleGone(); }},
    {"the version file holds two lines",
     [](UpdaterInstall& t) {
       // The first line matches the offered 2.0, so reading only that line would accept the file.
       t.processes.tool = extracting({"Stillhand.app/stillhand"}, "2.0\n1.3\n");
     },
     answerWithArchive, kUnverified, true},
    {"the version file is a link",
     [](UpdaterInstall& t) {
       t.processes.tool = [](const FakeProcesses::Call& call) {
         const fs::path folder = call.args.at(3);
         writeFile(folder / "Stillhand.app" / "stillhand", "new");
         writeFile(folder / "elsewhere", "2.0\n");
         // The link leads to a file that holds the expected version. Following it would accept the
         // bundle, so the link itself has to be refused.
         fs::create_symlink("../elsewhere", folder / "Stillhand.app" / "version");
         return ProcessResult{true, 0};
       };
     },
     answerWithArchive, kUnverified, true},
    // Feed and bundle agree, but on the version we run: no update at all.
    {"the release is the running version",
     [](UpdaterInstall& t) {
       // Feed and bundle both say 1.4, which shows that agreement is not enough: the version must
       // also be newer than the running one.
       t.update = t.signedUpdate(t.archive, "1.4");
       t.processes.tool = extracting({"Stillhand.app/stillhand"}, "1.4\n");
     },
     answerWithArchive, kUnverified, true},
    {"plain http", [](UpdaterInstall& t) { t.update.zip = "http://releases.example.org/S.zip"; },
     nullptr, kDownloadFailed},
    {"no public key built in", [](UpdaterInstall& t) { t.settings.publicKey.clear(); }, nullptr,
     kUnverified},
    {"no signature in the feed", [](UpdaterInstall& t) { t.update.signature.reset(); }, nullptr,
     kUnverified},
    {"a signature that is no signature",
     [](UpdaterInstall& t) { t.update.signature = "not base64!"; }, nullptr, kUnverified},
    {"no private folder", [](UpdaterInstall& t) { t.app.privateDir.reset(); }, nullptr,
     kDownloadFailed},
    {"script cannot be written",
     [](UpdaterInstall& t) {
       // The second entry makes "update.sh" a folder, so the script can't be written under that
       // name.
       t.processes.tool = extracting({"Stillhand.app/stillhand", "update.sh/in-the-way"});
     },
     answerWithArchive, std::string(Updater::kScriptNotWritten), true,
     [](UpdaterInstall& t) { EXPECT_TRUE(fs::exists(t.unpackFolder() / "Stillhand.app")); }},
    {"bash cannot start", [](UpdaterInstall& t) { t.processes.spawnError = ENOENT; },
     answerWithArchive, std::string(Updater::kNotStarted), true,
     [](UpdaterInstall& t) {
       // The attempt is recorded although it failed, and the script had been written before it.
       EXPECT_EQ(t.processes.spawns().size(), 1u);
       EXPECT_EQ(readFile(t.unpackFolder() / "update.sh"), kHandOverScript);
     }},
};

// Sends the genuine archive, so a row using it fails because of what its prepare step changed.
void answerWithArchive(UpdaterInstall& t) {
  t.http.respond(t.archive);
}

INSTANTIATE_TEST_SUITE_P(Rows, InstallFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureRow>& row) {
                           // GoogleTest accepts only letters, digits and underscores here, so
                           // "tampered archive" becomes "tampered_archive". Row names must still
                           // differ after this replacement.
                           std::string name;
                           for (const char c : std::string(row.param.name)) {
                             // The cast is needed because isalnum() is undefined for negative
                             // values, which a plain char can hold.
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace stillhand
