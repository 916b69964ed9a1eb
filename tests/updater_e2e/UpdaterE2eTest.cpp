// The check and the installation through real parts: the Qt client against a loopback
// HTTPS server, a bundle zipped and signed as the README says, and real unzip. Only the
// start of the hand-over is recorded instead of done (see HandOverE2eTest.cpp for that).
#include <sstream>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <sodium.h>

#include "E2eSupport.h"
#include "TestTls.h"
#include "platform/MainQueue.h"
#include "platform/linux/network/ChildHttpClient.h"
#include "support/Run.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "support/ZipWriter.h"
#include "updater/CheckCommand.h"
#include "updater/HandOverScript.h"
#include "updater/Updater.h"
#include "updater/Version.h"

namespace stillhand {
namespace {

namespace fs = std::filesystem;
using test::readAll;

const std::string kVersion = "99.0";

// Takes off newlines and spaces at the end only, as left by a program's printed line. Text of
// nothing else becomes empty.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
    s.pop_back();
  return s;
}

QByteArray bytes(const std::string& s) {
  return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

// Made once: the authority, the publisher's key and two releases of the bundle that
// scripts/bundle.sh makes: this build's own, and the same bundle released as 99.0.
struct Release {
  // Holds the key, the certificates and the built bundle. Tests read caFile and key from it later,
  // so the folder must live as long as the Release.
  test::TempDir dir;
  test::TestCa ca;
  fs::path caFile;
  fs::path key;
  std::string publicKey;
  std::string built;    // Stillhand-<project version>.zip as bundle.sh makes it
  std::string archive;  // the same, its version file saying 99.0

  // Each step needs the files of the one before, and any failure throws, so no test runs on half a
  // release.
  Release() {
    ca = test::makeTestCa(dir.path());
    caFile = dir / "ca.pem";
    key = dir / "update.key";
    const auto keygen = test::runProgram({STILLHAND_RELEASE_TOOL, "keygen", "--key", key.string()});
    if (keygen.status != 0) throw std::runtime_error("keygen failed: " + keygen.err);
    publicKey = trimmed(keygen.out);
    const fs::path dist = dir / "dist";
    const auto bundled = test::runProgram(
        {"/bin/bash", STILLHAND_BUNDLE_SCRIPT, STILLHAND_BUILD_DIR, dist.string()});
    if (bundled.status != 0) throw std::runtime_error("bundle.sh failed: " + bundled.err);
    // The script's output is taken as the path of the archive it made.
    built = readAll(trimmed(bundled.out));
    // Checked before the file is overwritten below. A missing file reads as empty text and fails
    // here as well.
    if (readAll(dist / "Stillhand.app" / "version") != std::string(runningVersion()) + "\n") {
      throw std::runtime_error("bundle.sh wrote no version file of this build");
    }
    // The temporary stream closes at the end of the statement, so zip packs the new text. Only
    // this file changes between the two archives' bundles.
    std::ofstream(dist / "Stillhand.app" / "version", std::ios::trunc) << kVersion << "\n";
    // After the script text, "sh" becomes $0 and the folder becomes $1, so the path needs no
    // quoting inside the script.
    const auto zipped = test::runProgram({"/bin/sh", "-c",
                                          "cd \"$1\" && zip -qryX Stillhand-99.0.zip Stillhand.app",
                                          "sh", dist.string()});
    if (zipped.status != 0) throw std::runtime_error("zip failed: " + zipped.err);
    archive = readAll(dist / "Stillhand-99.0.zip");
  }

  // The feed document as the publisher makes it, for an archive at `url`.
  std::string signedFeed(const std::string& archiveBytes, const std::string& url) const {
    // The same file is overwritten on each call, which works because the signing tool has finished
    // before the call returns.
    const fs::path file = dir / "to-sign.zip";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << archiveBytes;
    const auto ran = test::runProgram({STILLHAND_RELEASE_TOOL, "sign", file.string(), "--version",
                                       kVersion, "--url", url, "--key", key.string()});
    if (ran.status != 0) throw std::runtime_error("sign failed: " + ran.err);
    return ran.out;
  }

  // A signature made with the publisher's key directly, for archives the release tool
  // rightly refuses to sign: they stand for a publisher gone wrong.
  std::string rawSignature(const std::string& archiveBytes) const {
    const std::string secret64 = trimmed(readAll(key));
    unsigned char secret[crypto_sign_SECRETKEYBYTES];
    std::size_t length = 0;
    // Decodes the key file's base64 text into the fixed-size secret key; zero means success.
    if (sodium_base642bin(secret, sizeof secret, secret64.data(), secret64.size(), nullptr, &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
      throw std::runtime_error("cannot read the key");
    }
    unsigned char sig[crypto_sign_BYTES];
    // Signs the archive's bytes exactly as given, without looking at what is inside.
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(archiveBytes.data()),
                         archiveBytes.size(), secret);
    // The length counts a closing zero byte, which resize() takes off again: a 64-byte signature
    // needs 88 characters, so 89 are reserved and 88 kept.
    std::string out(sodium_base64_encoded_len(sizeof sig, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), sig, sizeof sig, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
  }
};

class UpdaterE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The fixture's server and sockets need a Qt application before the first test object is
    // built.
    test::ensureQtApp();
    // sodium_init() gives 0 the first time, 1 when it was already done and -1 on failure. It has
    // to come before rawSignature().
    ASSERT_GE(sodium_init(), 0);
    // Shared by the whole suite, because making keys and bundles runs several programs. Tests get
    // it as const through release().
    release_ = new Release;
  }
  static void TearDownTestSuite() {
    delete release_;
    release_ = nullptr;
  }

  // Lays out a fresh private folder and an empty running bundle for each test. The process id is
  // only a number to find again in the recorded hand-over arguments; nothing is started with it.
  UpdaterE2e() {
    fs::create_directories(root / "private");
    fs::permissions(root / "private", fs::perms::owner_all);
    fs::create_directories(root / "apps" / "Stillhand.app");
    app.bundle = root / "apps" / "Stillhand.app";
    app.privateDir = root / "private";
    app.pid = 31337;
  }

  const Release& release() const { return *release_; }
  std::string feedUrl() const { return server.url("/site/version.json").toStdString(); }
  std::string zipUrl() const { return server.url("/Stillhand-99.0.zip").toStdString(); }
  // Serves the archive and a feed signed for those very bytes. The feed names zipUrl(), which
  // contains this test's port, so it has to be signed anew for each server.
  void publish(const std::string& archive) {
    server.route("/Stillhand-99.0.zip", {200, bytes(archive)});
    server.route("/site/version.json",
                 {200, bytes(release().signedFeed(archive, zipUrl())), "application/json"});
  }
  // Replaces the updater of an earlier call, so a reference from that call is dead afterwards. The
  // client is passed by reference and must outlive the updater.
  Updater& make(platform::HttpClient& client, UpdaterSettings settings) {
    updater.emplace(UpdaterServices{client, platform::mainQueue(), processes, app},
                    std::move(settings));
    return *updater;
  }
  UpdaterSettings settings() const { return {feedUrl(), release().publicKey, "1.0"}; }
  // The folder the installation is expected to unpack into, "Stillhand 99.0" under the private
  // directory.
  fs::path unpackFolder() const { return root / "private" / ("Stillhand " + kVersion); }

  static Release* release_;
  test::TempDir root;
  // Reads release_, so SetUpTestSuite() must have succeeded before a fixture is built.
  test::TestServer server{release().ca};
  // This program in the fetch mode, trusting the test's authority.
  platform::ChildHttpClient http{"/proc/self/exe", {"--test-ca", release().caFile.string()}};
  test::RecordedHandOver processes;
  test::TestApp app;
  // Declared last so that it is destroyed first, while the client, processes and app it was given
  // still exist.
  std::optional<Updater> updater;
};

Release* UpdaterE2e::release_ = nullptr;

// Runs one check per row, each with a new updater, and compares the message and the release found.
// The rows sit on both sides of the size limit and cover a missing page, a redirect and an unknown
// authority.
TEST_F(UpdaterE2e, CheckThroughTheRealClient) {
  publish(release().archive);
  const std::string feed = release().signedFeed(release().archive, zipUrl());
  // Blanks after a JSON document are allowed, so padding changes the size but not the meaning. A
  // 400-byte feed would get 1,048,176 spaces to reach 1,048,576 bytes. The feed must itself be
  // shorter than that, or the subtraction wraps round.
  const std::string exactlyOneMiB = feed + std::string((1 << 20) - feed.size(), ' ');
  // One byte past the limit.
  test::TestServer::Response unannounced(200, bytes(exactlyOneMiB + " "));
  unannounced.declareLength = false;                      // so only the running count can stop it
  platform::ChildHttpClient untrusting{STILLHAND_FETCH};  // the shipped fetch helper
  const std::string unreachable(Updater::kUnreachable);
  struct Row {
    const char* name;
    std::string path;
    std::optional<test::TestServer::Response> response;  // none: the server's 404 page
    platform::HttpClient* client;
    std::string message;
  };
  const Row rows[] = {
      {"newer release", "/site/version.json", std::nullopt, &http, "Stillhand 99.0 is out."},
      {"error page", "/missing/site/version.json", std::nullopt, &http, unreachable},
      {"feed of exactly 1 MiB", "/exact/site/version.json",
       test::TestServer::Response{200, bytes(exactlyOneMiB)}, &http, "Stillhand 99.0 is out."},
      {"feed over 1 MiB", "/big/site/version.json",
       test::TestServer::Response{200, bytes(exactlyOneMiB + " ")}, &http, unreachable},
      {"feed over 1 MiB of undeclared length", "/stream/site/version.json", unannounced, &http,
       unreachable},
      {"redirect to plain http", "/moved/site/version.json",
       test::TestServer::Response{
           302, "", "text/plain",
           server.url("/site/version.json").replace("https:", "http:").toUtf8()},
       &http, unreachable},
      {"certificate from an authority the system does not know", "/site/version.json", std::nullopt,
       &untrusting, unreachable},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A row without a response asks for whatever is there: the published feed at its usual path,
    // or the 404 page elsewhere.
    if (row.response) server.route(QString::fromStdString(row.path), *row.response);
    UpdaterSettings s = settings();
    s.feed = server.url(QString::fromStdString(row.path)).toStdString();
    Updater& u = make(*row.client, s);
    u.check();
    // The answer can arrive only through the event loop, so the check must still be open here.
    EXPECT_TRUE(u.checking());
    ASSERT_TRUE(test::spinUntil([&] { return !u.checking(); }));
    EXPECT_EQ(u.message(), row.message);
    // Worked out from the expected message, not from the result, so a release kept after a failed
    // check fails the row.
    const bool reached = row.message != unreachable;
    ASSERT_EQ(u.latest().has_value(), reached);
    if (reached) {
      EXPECT_EQ(u.latest()->version, kVersion);
      EXPECT_EQ(u.latest()->zip, zipUrl());
      // The feed must bring a signature along, since install() needs one to verify the archive.
      EXPECT_TRUE(u.latest()->signature);
      EXPECT_TRUE(u.isNewer());
    }
  }
}

// The same check as the command line runs it: one printed line and a status, 0 when the feed was
// read and 1 when it was not.
TEST_F(UpdaterE2e, CheckCommandThroughTheRealClient) {
  publish(release().archive);
  struct Row {
    std::string path;
    std::string printed;
    int status;
  };
  const Row rows[] = {
      {"/site/version.json", "Stillhand 99.0 is out.\n", 0},
      {"/nothing-here/site/version.json", "Couldn't reach the update server.\n", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    UpdaterSettings s = settings();
    s.feed = server.url(QString::fromStdString(row.path)).toStdString();
    Updater& u = make(http, s);
    std::ostringstream out;
    std::optional<int> status;
    // The status arrives through a callback, so the loop has to run until it is set. Both it and
    // the output are locals captured by reference and must stay alive until then.
    runCheckCommand(u, platform::mainQueue(), out, [&](int code) { status = code; });
    ASSERT_TRUE(test::spinUntil([&] { return status.has_value(); }));
    EXPECT_EQ(out.str(), row.printed);
    EXPECT_EQ(status, row.status);
  }
}

TEST_F(UpdaterE2e, ASilentServerFailsAfterTheTimeOut) {
  // The one test that waits: a server that accepts and never answers, not even the TLS
  // handshake, ends the check only through the 15-second time-out.
  test::SilentServer silent;
  UpdaterSettings s = settings();
  s.feed = silent.url("/site/version.json").toStdString();
  Updater& u = make(http, s);
  QElapsedTimer clock;
  clock.start();
  u.check();
  // The limit is well above the 15 seconds expected, so a slow machine does not fail the test
  // while a check that never ends still does.
  ASSERT_TRUE(test::spinUntil([&] { return !u.checking(); }, std::chrono::seconds(60)));
  EXPECT_EQ(u.message(), Updater::kUnreachable);
  // Not earlier than the time-out: a stall is not cut short.
  EXPECT_GE(clock.elapsed(), 15000);
}

// Follows one good release from the feed to the recorded start of the script, then looks at what
// was left on disk.
TEST_F(UpdaterE2e, InstallReachesTheHandOver) {
  publish(release().archive);
  Updater& u = make(http, settings());
  u.check();
  ASSERT_TRUE(test::spinUntil([&] { return !u.checking(); }));
  ASSERT_TRUE(u.isNewer()) << u.message().value_or("");

  u.install(*u.latest());
  EXPECT_TRUE(u.busy());
  EXPECT_EQ(u.message(), "Downloading Stillhand 99.0\u2026");
  // Stops at the hand-over or at a failure, whichever comes first. The next line tells them apart:
  // busy() stays true after a hand-over and turns false on a failure, whose message is then shown.
  ASSERT_TRUE(test::spinUntil([&] { return !processes.spawns.empty() || !u.busy(); }));
  ASSERT_TRUE(u.busy()) << u.message().value_or("");

  const fs::path folder = unpackFolder();
  ASSERT_EQ(processes.spawns.size(), 1u);
  EXPECT_EQ(processes.spawns[0].tool, "/bin/bash");
  // The script gets its own path, the process to wait for, the bundle to replace and the bundle to
  // put there, in that order.
  EXPECT_EQ(processes.spawns[0].args,
            (std::vector<std::string>{(folder / "update.sh").string(), "31337",
                                      app.bundle->string(), (folder / "Stillhand.app").string()}));
  EXPECT_EQ(app.quits, 1);
  // The message does not change at the hand-over, as the app is about to quit.
  EXPECT_EQ(u.message(), "Downloading Stillhand 99.0\u2026");
  // The new bundle is the one that was built, executable; the script is in place.
  EXPECT_EQ(readAll(folder / "Stillhand.app" / "stillhand"), readAll(STILLHAND_APP));
  // The execute permission has to survive both zipping and unpacking, or the new copy could not
  // start.
  EXPECT_EQ(::access((folder / "Stillhand.app" / "stillhand").c_str(), X_OK), 0);
  EXPECT_EQ(readAll(folder / "update.sh"), kHandOverScript);
  // The downloaded archive must be gone once it has been unpacked.
  EXPECT_FALSE(fs::exists(folder / "Stillhand.zip"));
  // One request for the feed and one for the archive, in that order, with no repeats.
  EXPECT_EQ(server.requests(), (QList<QString>{"/site/version.json", "/Stillhand-99.0.zip"}));
}

// Each row offers a bad archive or none. Every time the updater must stop with the right message,
// start nothing, leave the running bundle alone and write nothing outside its own folder.
TEST_F(UpdaterE2e, InstallFailuresThroughRealParts) {
  // Where the absolute entry would land. The climbing one would end up in "private/escaped", one
  // level above the unpack folder, so both places are checked below.
  const fs::path outside = root / "escaped";
  // A proper stillhand entry comes first, so the archive is not refused merely for lacking the
  // program. The release tool is bypassed here, and rawSignature() signs these bytes.
  const std::string climbing = test::makeZip(
      {{"Stillhand.app/stillhand", "#!/bin/sh\n", std::nullopt, true}, {"../escaped", "x"}});
  const std::string absolute = test::makeZip(
      {{"Stillhand.app/stillhand", "#!/bin/sh\n", std::nullopt, true}, {outside.string(), "x"}});
  std::string tampered = release().archive;
  // Flips a single bit in the middle. The length stays the same, so a size check could not notice
  // it.
  tampered[tampered.size() / 2] ^= 1;
  struct Row {
    const char* name;
    // What the signature covers, kept apart from what is sent: in the tampered row the two differ
    // by one bit.
    std::string signedBytes;
    std::optional<std::string> served;  // none: the server's 404 page
    std::uint64_t cap;
    std::string_view message;
  };
  // 256 times 1,048,576 is 268,435,456 bytes, far more than the small handmade archives. One row
  // sets the cap a single byte below its archive's size instead.
  const std::uint64_t cap = 256ULL << 20;
  const Row rows[] = {
      {"tampered archive", release().archive, tampered, cap, Updater::kUnverified},
      {"error page for the archive", release().archive, std::nullopt, cap,
       Updater::kDownloadFailed},
      {"entry climbing out with ../", climbing, climbing, cap, Updater::kDownloadFailed},
      {"absolute entry", absolute, absolute, cap, Updater::kDownloadFailed},
      {"archive over the cap", release().archive, release().archive, release().archive.size() - 1,
       Updater::kDownloadFailed},
      // A genuine release of this build, older than 1.0, offered as 99.0 by whoever holds
      // the feed: the signature is right, the version inside is not.
      {"an older release offered as newer", release().built, release().built, cap,
       Updater::kUnverified},
  };
  // Gives the running bundle exactly one file with known text, so that a change or an addition
  // shows up at the end of each row.
  std::ofstream(*app.bundle / "stillhand") << "the running copy";
  int attempt = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row gets its own path. With a shared one, the error-page row would be served the
    // tampered archive left by the row before.
    const QString path = QString("/attempt-%1/Stillhand-99.0.zip").arg(++attempt);
    if (row.served) server.route(path, {200, bytes(*row.served)});
    UpdaterSettings s = settings();
    s.archiveCap = row.cap;
    Updater& u = make(http, s);
    // Built by hand instead of through check(), so each row can pair any signature with any
    // archive. The update claims to be 99.0 whatever the archive says inside.
    u.install(Update(kVersion, server.url(path).toStdString(), std::nullopt,
                     release().rawSignature(row.signedBytes)));
    ASSERT_TRUE(u.busy());
    // A hand-over started by mistake ends the wait too, and the checks below then fail at once
    // instead of after the limit.
    ASSERT_TRUE(test::spinUntil([&] { return !u.busy() || !processes.spawns.empty(); }));
    EXPECT_FALSE(u.busy());
    EXPECT_EQ(u.message(), row.message);
    EXPECT_TRUE(processes.spawns.empty());
    EXPECT_EQ(app.quits, 0);
    // Nothing was written outside the unpack folder.
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_FALSE(fs::exists(root / "private" / "escaped"));
    // The unpack folder may remain or be gone; anything else in the private directory is a fault.
    // An empty directory passes.
    for (const auto& entry : fs::directory_iterator(root / "private")) {
      EXPECT_EQ(entry.path(), unpackFolder());
    }
    // No unpacked bundle may stay behind, even where the archive's first entry was a good one.
    EXPECT_FALSE(fs::exists(unpackFolder() / "Stillhand.app"));
    EXPECT_EQ(readAll(*app.bundle / "stillhand"), "the running copy");
    // Still only the one file written before the loop.
    EXPECT_EQ(std::distance(fs::directory_iterator(*app.bundle), fs::directory_iterator()), 1);
  }
}

// Tries every way to start a request and expects each to be refused with the same message. The
// server's own list of requests is the proof that nothing was sent.
TEST_F(UpdaterE2e, CopiesThatCanNotUpdateMakeNoRequestAtAll) {
  publish(release().archive);
  struct Row {
    const char* name;
    bool inBundle;
    bool withFeed;
  };
  const Row rows[] = {
      {"a copy from a package, built with a feed", false, true},
      {"a bundle built without a feed", true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The updater now sees an app that runs from no bundle. The end of the loop puts the path back
    // for the next row.
    if (!row.inBundle) app.bundle.reset();
    UpdaterSettings s = settings();
    if (!row.withFeed) s.feed.clear();
    Updater& u = make(http, s);
    // Set from the start, before anything has been asked of the updater.
    EXPECT_EQ(u.message(), Updater::kPackageManaged);
    // The check three seconds after start, the panel's button, the command line and an
    // installation of a release it was told of.
    u.check();
    std::ostringstream out;
    std::optional<int> status;
    runCheckCommand(u, platform::mainQueue(), out, [&](int code) { status = code; });
    // The command must still report its status, though no network answer will ever come to trigger
    // it.
    ASSERT_TRUE(test::spinUntil([&] { return status.has_value(); }));
    EXPECT_EQ(out.str(), std::string(Updater::kPackageManaged) + "\n");
    EXPECT_EQ(status, 1);
    // A correctly signed release at a working address, so a refusal can come only from the kind of
    // copy and not from a fault in the release.
    u.install(*decodeFeed(release().signedFeed(release().archive, zipUrl())));
    EXPECT_FALSE(u.busy());
    // Long enough for a request to reach the server, had one been started.
    test::spinUntil([] { return false; }, std::chrono::seconds(2));
    EXPECT_EQ(u.message(), Updater::kPackageManaged);
    // The server is new for this test and its list is never cleared, so a request from either row
    // would show here.
    EXPECT_TRUE(server.requests().isEmpty()) << server.requests().join(", ").toStdString();
    EXPECT_TRUE(processes.spawns.empty());
    app.bundle = root / "apps" / "Stillhand.app";
  }
}

}  // namespace
}  // namespace stillhand

namespace stillhand {
namespace {

// The shipped fetch helper, as the tray app starts it: nothing printed and status 1 when no
// body comes, 2 when the command line is not a fetch.
TEST(FetchMode, TheHelperAnswersByItsExitStatus) {
  struct Row {
    std::vector<std::string> args;
    int status;
  };
  // The first two are well-formed fetches that bring no body: one finds no HTTPS server, the other
  // asks for plain http. The rest are not fetches at all: the size is missing, the size is not a
  // plain number, or the mode word is missing.
  const Row rows[] = {
      {{"--fetch", "https://127.0.0.1:1/site/version.json", "1048576"}, 1},
      {{"--fetch", "http://127.0.0.1:1/site/version.json", "1048576"}, 1},
      {{"--fetch", "https://127.0.0.1:1/site/version.json"}, 2},
      {{"--fetch", "https://127.0.0.1:1/site/version.json", "1 MiB"}, 2},
      {{"https://127.0.0.1:1/site/version.json", "1048576"}, 2},
  };
  for (const auto& row : rows) {
    // The program's path comes first, followed by the row's arguments unchanged.
    std::vector<std::string> argv = {STILLHAND_FETCH};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    SCOPED_TRACE(row.args.back());
    const auto ran = test::runProgram(argv);
    EXPECT_EQ(ran.status, row.status) << ran.err;
    // Checked for every row, so a refused command line must not print to standard output either.
    // Error text is shown only when the status is wrong.
    EXPECT_TRUE(ran.out.empty());
  }
}

}  // namespace
}  // namespace stillhand
