// The update check on a scripted network and a manual main queue.
#include <gtest/gtest.h>

#include "platform/fake/FakeHttpClient.h"
#include "platform/fake/FakeProcesses.h"
#include "platform/fake/FakeRunningApp.h"
#include "platform/fake/ManualMainQueue.h"
#include "updater/Updater.h"

namespace stillhand {
namespace {

using platform::fake::FakeHttpClient;
using platform::fake::FakeProcesses;
using platform::fake::FakeRunningApp;
using platform::fake::ManualMainQueue;

const std::string kFeed = "https://releases.example.org/site/version.json";

// Builds the smallest document a check accepts. `version` goes in unescaped, so it must not hold a
// quote or backslash.
std::string feed(const std::string& version) {
  return R"({"version":")" + version + R"(","zip":"https://releases.example.org/S.zip"})";
}

// What observers could see when told of a change.
struct Seen {
  bool checking;
  bool busy;
  // Empty while the updater has no entry, which differs from an entry whose version is an empty
  // text.
  std::optional<std::string> latestVersion;
  std::optional<std::string> message;
};

// The bundle path is what lets an updater with a feed replace itself. Without it a check would
// only repeat the package message, as the offline tests below show.
FakeRunningApp bundledApp() {
  FakeRunningApp app;
  app.bundle = "/home/u/Applications/Stillhand.app";
  return app;
}

// The order of the members matters. They are built from top to bottom, so the fakes exist before
// the updater that uses them, and destroyed in reverse, so the subscription ends before `seen` and
// the updater go.
class UpdaterCheck : public ::testing::Test {
 protected:
  FakeHttpClient http;
  ManualMainQueue queue;
  FakeProcesses processes;
  FakeRunningApp app = bundledApp();
  // The second group is the feed address, the public key and the running version. Feeds in these
  // tests are compared with that 1.4.
  Updater updater{{http, queue, processes, app}, {kFeed, "", "1.4"}};
  std::vector<Seen> seen;
  // Called while the old value still stands, so each entry in `seen` is the state just before a
  // change.
  ObservableObject::Subscription subscription = updater.subscribe([this] {
    const auto& latest = updater.latest();
    seen.push_back({updater.checking(), updater.busy(),
                    latest ? std::optional(latest->version) : std::nullopt, updater.message()});
  });
};

// Walks one check from request to result for each row: check() sends the request, respond() ends
// it, and runPending() applies the result on the main queue.
TEST_F(UpdaterCheck, ReportsEachOutcome) {
  struct Row {
    const char* name;
    std::optional<std::string> body;
    std::optional<std::string> latest;
    // Compared with the running 1.4: 1.4.0 only adds a zero and is equal, and 1.3.9 loses at the
    // second position, 3 against 4.
    bool newer;
    std::string message;
  };
  const Row rows[] = {
      {"newer version", feed("2.0"), "2.0", true, "Stillhand 2.0 is out."},
      {"same version", feed("1.4"), "1.4", false, "Stillhand is up to date."},
      {"same version, longer", feed("1.4.0"), "1.4.0", false, "Stillhand is up to date."},
      {"older version", feed("1.3.9"), "1.3.9", false, "Stillhand is up to date."},
      {"no body", std::nullopt, std::nullopt, false, "Couldn't reach the update server."},
      {"404 page", "<html><h1>Not Found</h1></html>", std::nullopt, false,
       "Couldn't reach the update server."},
      {"document breaking the rules", R"({"version":2.0,"zip":"z"})", std::nullopt, false,
       "Couldn't reach the update server."},
      {"body over 1 MiB", feed("2.0") + std::string(1 << 20, ' '), std::nullopt, false,
       "Couldn't reach the update server."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new updater for each row, because a failed check keeps the entry found before it and would
    // break the rows that expect none. The network and queue are shared, so the request is looked
    // up with back().
    Updater fresh{{http, queue, processes, app}, {kFeed, "", "1.4"}};
    fresh.check();
    ASSERT_EQ(http.pending(), 1u);
    EXPECT_EQ(http.requests().back().url, kFeed);
    // 1u << 20 is 1,048,576 bytes. The last row adds that many spaces to a valid document, and
    // JSON allows trailing spaces, so only its size can be the reason for refusing it.
    EXPECT_EQ(http.requests().back().maxBytes, 1u << 20);
    EXPECT_FALSE(http.requests().back().download);
    EXPECT_TRUE(fresh.checking());

    // Ends the request, but the outcome only waits in the queue until runPending().
    http.respond(row.body);
    // Nothing changes off the main thread.
    EXPECT_TRUE(fresh.checking());
    EXPECT_FALSE(fresh.message());
    queue.runPending();

    EXPECT_FALSE(fresh.checking());
    EXPECT_FALSE(fresh.busy());
    // An assertion, so that the version is not read from an empty entry below.
    ASSERT_EQ(fresh.latest().has_value(), row.latest.has_value());
    if (row.latest) {
      EXPECT_EQ(fresh.latest()->version, *row.latest);
    }
    EXPECT_EQ(fresh.isNewer(), row.newer);
    EXPECT_EQ(fresh.message(), row.message);
  }
}

// Pins the order observers rely on: checking is already off when the new entry is announced, and
// the entry is already in place when the message is announced.
TEST_F(UpdaterCheck, TellsObserversBeforeEachChangeInOrder) {
  updater.check();
  http.respond(feed("2.0"));
  queue.runPending();
  // checking set; then checking cleared, latest set and the message set, each announced
  // while the old value still stands.
  ASSERT_EQ(seen.size(), 4u);
  // The first announcement comes before checking goes on, so it still reads false.
  EXPECT_FALSE(seen[0].checking);
  EXPECT_TRUE(seen[1].checking);
  // The clearing announced in seen[1] has taken effect here, while the entry is still the old one.
  EXPECT_FALSE(seen[2].checking);
  EXPECT_EQ(seen[2].latestVersion, std::nullopt);
  EXPECT_EQ(seen[3].latestVersion, "2.0");
  EXPECT_EQ(seen[3].message, std::nullopt);
}

TEST_F(UpdaterCheck, ASecondCheckWhileOneRunsDoesNothing) {
  updater.check();
  // Counted after the first check, so that a single extra announcement from the second would show.
  const auto notified = seen.size();
  updater.check();
  EXPECT_EQ(http.requests().size(), 1u);
  EXPECT_EQ(seen.size(), notified);

  http.respond(feed("1.4"));
  updater.check();  // the result is not applied yet
  EXPECT_EQ(http.requests().size(), 1u);
  queue.runPending();

  // The first result has been applied, so checking is off and a new request may go out.
  updater.check();
  EXPECT_EQ(http.requests().size(), 2u);
  EXPECT_TRUE(updater.checking());
  http.respond(feed("2.0"));
  queue.runPending();
  EXPECT_EQ(updater.message(), "Stillhand 2.0 is out.");
}

// A failure replaces the message only. The 2.0 found earlier stays, so isNewer() still holds
// against the running 1.4.
TEST_F(UpdaterCheck, AFailedCheckKeepsTheLastEntry) {
  updater.check();
  http.respond(feed("2.0"));
  queue.runPending();
  ASSERT_TRUE(updater.isNewer());

  updater.check();
  http.respond(std::nullopt);
  queue.runPending();
  ASSERT_TRUE(updater.latest());
  EXPECT_EQ(updater.latest()->version, "2.0");
  EXPECT_TRUE(updater.isNewer());
  EXPECT_EQ(updater.message(), "Couldn't reach the update server.");
  EXPECT_FALSE(updater.checking());
}

TEST_F(UpdaterCheck, ACheckDuringAnInstallationLeavesBusyAlone) {
  app.bundle = "/opt/apps/Stillhand.app";
  app.privateDir = "/run/user/1000";
  // A well-formed key and signature get the download going; they are checked against the
  // file once it is in.
  Updater installing{{http, queue, processes, app}, {kFeed, std::string(43, 'A') + "=", "1.4"}};
  // The signature is 86 letters and "==", so 88 / 4 * 3 - 2 = 64 bytes, the size of an Ed25519
  // signature.
  installing.install(Update("2.0", "https://releases.example.org/S.zip", std::nullopt,
                            std::string(86, 'A') + "=="));
  ASSERT_TRUE(installing.busy());
  ASSERT_EQ(installing.message(), "Downloading Stillhand 2.0\u2026");

  installing.check();
  ASSERT_EQ(http.pending(), 2u);
  // Index 0 is the download, asked for first, and index 1 is the check. Answering only the check
  // leaves the installation waiting.
  http.respond(feed("2.0"), /*which=*/1);
  queue.runPending();
  EXPECT_TRUE(installing.busy());
  // Check and installation share one message, so the check's result replaces the download text
  // while busy stays on.
  EXPECT_EQ(installing.message(), "Stillhand 2.0 is out.");
  EXPECT_EQ(http.pending(), 1u);  // the download runs on
}

}  // namespace
}  // namespace stillhand

namespace stillhand {
namespace {

// The address on the .invalid host, a domain reserved never to resolve, counts as no feed. Others
// come back unchanged, a loopback address with a port included.
TEST(UpdaterOffline, OnlyAnAddressGivenAtBuildTimeIsAFeed) {
  EXPECT_EQ(feedAddressOf(""), "");
  EXPECT_EQ(feedAddressOf("https://stillhand.invalid/site/version.json"), "");
  EXPECT_EQ(feedAddressOf("https://127.0.0.1:8443/site/version.json"),
            "https://127.0.0.1:8443/site/version.json");
  EXPECT_EQ(feedAddressOf(kFeed), kFeed);
}

// Copies that can't replace themselves say so from the start and never ask a server, from
// the deferred check, the panel's button or an installation.
TEST(UpdaterOffline, CopiesThatCanNotUpdateNeverContactAServer) {
  struct Row {
    const char* name;
    std::optional<std::filesystem::path> bundle;
    std::string feed;
  };
  const Row rows[] = {
      {"installed by a package", std::nullopt, kFeed},
      {"a bundle built without a feed", "/opt/Stillhand.app", ""},
      {"neither", std::nullopt, ""},
  };
  const std::string packaged(Updater::kPackageManaged);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeHttpClient http;
    ManualMainQueue queue;
    FakeProcesses processes;
    FakeRunningApp app;
    app.bundle = row.bundle;
    // The private folder, key and signature are all in order, so none of them can be the reason
    // the installation stops.
    app.privateDir = "/run/user/1000";
    Updater updater{{http, queue, processes, app}, {row.feed, std::string(43, 'A') + "=", "1.4"}};
    EXPECT_FALSE(updater.updatesItself());
    EXPECT_EQ(updater.message(), packaged);
    int told = 0;
    // Subscribed after construction, so the message set from the start is not counted.
    const auto subscription = updater.subscribe([&] { ++told; });
    updater.check();
    EXPECT_FALSE(updater.checking());
    EXPECT_EQ(told, 1);  // the button answers, with the same text
    updater.install(Update("2.0", "https://releases.example.org/S.zip", std::nullopt,
                           std::string(86, 'A') + "=="));
    // Would apply anything that check() or install() had left on the queue, so the expectations
    // below cover delayed changes too.
    queue.runPending();
    EXPECT_FALSE(updater.busy());
    EXPECT_EQ(updater.message(), packaged);
    EXPECT_FALSE(updater.latest());
    EXPECT_TRUE(http.requests().empty());
  }
}

}  // namespace
}  // namespace stillhand
