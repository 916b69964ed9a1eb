// The tray app's HTTP client, on stand-in children: a shell script in place of the fetch
// mode, so each way a child can end is one line of script. The real fetch mode against a
// real server is in the e2e tests.
#include <fstream>
#include <future>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/linux/network/ChildHttpClient.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

namespace stillhand {
namespace {

namespace fs = std::filesystem;
using platform::ChildHttpClient;
using namespace std::chrono_literals;

// A client whose child is `sh -c SCRIPT sh --fetch URL CAP`.
ChildHttpClient scripted(const std::string& script) {
  // The shell takes the word after the script as $0, so the extra "sh" fills that slot and what
  // the client appends starts at $1. Without it "$@" would lose --fetch.
  return ChildHttpClient("/bin/sh", {"-c", script, "sh"});
}

// Turns the handler of get() into a return value: the handler fills a promise while this thread
// waits on its future. A nullopt is the client's own answer that the fetch failed; no answer at
// all throws instead.
std::optional<std::string> getBody(ChildHttpClient& client, std::uint64_t cap) {
  std::promise<std::optional<std::string>> body;
  auto arrived = body.get_future();
  client.get("https://releases.example.org/site/version.json", cap,
             [&body](std::optional<std::string> b) { body.set_value(std::move(b)); });
  // A guard against a hang, not a measure of speed.
  if (arrived.wait_for(30s) != std::future_status::ready) throw std::runtime_error("no answer");
  return arrived.get();
}

// A body counts when the child exits with 0 and its output fits the cap. Anything else gives
// nullopt, which is not the same as the empty body of a child that prints nothing and succeeds.
TEST(ChildHttpClient, TheBodyCountsOnlyWhenTheChildSaysItIsWhole) {
  struct Row {
    const char* name;
    std::string script;
    std::uint64_t cap;
    std::optional<std::string> body;
  };
  // In the first row printf reuses '%s|' for each argument, so three arguments give three fields,
  // the cap as the decimal text 100. With a cap of 5, "12345" passes and "123456" fails although
  // its child exits with 0: the client has to count for itself.
  const Row rows[] = {
      {"the arguments the fetch mode reads", "printf '%s|' \"$@\"", 100,
       "--fetch|https://releases.example.org/site/version.json|100|"},
      {"an empty body", "exit 0", 100, ""},
      {"exactly the cap", "printf 12345", 5, "12345"},
      {"a child that says the body is not whole", "printf partial; exit 1", 100, std::nullopt},
      {"a child that ignores the cap", "printf 123456", 5, std::nullopt},
      {"a child that a signal ends", "printf partial; kill -9 $$", 100, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto client = scripted(row.script);
    EXPECT_EQ(getBody(client, row.cap), row.body);
  }
  // A child that can't be started must still answer through the handler, with nullopt, or getBody
  // would wait out its 30 seconds and throw.
  ChildHttpClient missing("/nonexistent/stillhand");
  EXPECT_EQ(getBody(missing, 100), std::nullopt);
}

TEST(ChildHttpClient, ADownloadIsAPrivateFileThatGoesAfterItsHandler) {
  struct Row {
    const char* name;
    std::string script;
    std::uint64_t cap;
    std::optional<std::string> content;
  };
  // "PK archive" is 10 bytes, so it fits a cap of 100 and exceeds a cap of 4.
  const Row rows[] = {
      {"whole", "printf 'PK archive'", 100, "PK archive"},
      {"not whole", "printf 'PK arch'; exit 1", 100, std::nullopt},
      {"over the cap", "printf 'PK archive'", 4, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto client = scripted(row.script);
    std::promise<void> handled;
    std::optional<fs::path> file;
    std::optional<std::string> content;
    fs::perms perms{};
    // The file lasts only as long as the handler runs, so content and permissions are read in
    // here. set_value comes last: once the wait below returns, everything the handler wrote is
    // ready to read.
    client.download("https://releases.example.org/S.zip", row.cap, [&](std::optional<fs::path> f) {
      file = f;
      if (f) {
        content = test::readAll(*f);
        perms = fs::status(*f).permissions() & fs::perms::all;
      }
      handled.set_value();
    });
    ASSERT_EQ(handled.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_EQ(content, row.content);
    // The rows that fail get no path, so there is nothing to check for them. Owner read and write
    // is 0600.
    if (file) {
      EXPECT_EQ(perms, fs::perms::owner_read | fs::perms::owner_write);
      // Removed once the handler has returned.
      EXPECT_TRUE(test::waitForFile(*file, [&](const std::string&) { return !fs::exists(*file); }));
    }
  }
}

// The inner scope is the test: leaving it destroys the client while its child still sleeps.
TEST(ChildHttpClient, GoingAwayEndsTheChildrenAndTheirRequestsCompleteNoMore) {
  // Our process id in the name keeps two runs at the same time from sharing the file.
  const fs::path pidFile = fs::temp_directory_path() / ("child-" + std::to_string(::getpid()));
  bool called = false;
  {
    // exec puts sleep in the shell's place under the same process id, so the number written is
    // that of the process that has to end.
    auto client = scripted("echo $$ > '" + pidFile.string() + "'; exec sleep 600");
    client.get("https://releases.example.org/site/version.json", 100,
               [&called](std::optional<std::string>) { called = true; });
    // Without this wait the client could go before the child has written its id, and stoi below
    // would have nothing to read.
    ASSERT_TRUE(test::waitForFile(pidFile, [](const std::string& t) { return !t.empty(); }));
  }
  EXPECT_FALSE(called);
  const int pid = std::stoi(test::readAll(pidFile));
  // Signal 0 sends nothing and only asks whether the process exists. One that has ended but was
  // not waited for still exists, so a failure here shows both.
  EXPECT_NE(::kill(pid, 0), 0);  // ended and collected
  fs::remove(pidFile);
}

// Where the tray app finds its fetch helper, in each way it ships.
TEST(ChildHttpClient, TheFetchHelperIsBesideTheProgramOrInItsLibexec) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, fs::perms>> files;
    std::string program;
    std::string helper;
  };
  // The two modes differ in the execute bits, which decide whether a helper is passed over.
  const fs::perms exe = fs::perms(0755), data = fs::perms(0644);
  // The folder of the program is tried first, then ../libexec/stillhand from there. Paths compare
  // by their text, so the expected helper keeps its "..".
  const Row rows[] = {
      {"a bundle",
       {{"Stillhand.app/stillhand-fetch", exe}},
       "Stillhand.app/stillhand",
       "Stillhand.app/stillhand-fetch"},
      {"a package",
       {{"usr/libexec/stillhand/stillhand-fetch", exe}},
       "usr/bin/stillhand",
       "usr/bin/../libexec/stillhand/stillhand-fetch"},
      {"both: the one beside it",
       {{"usr/bin/stillhand-fetch", exe}, {"usr/libexec/stillhand/stillhand-fetch", exe}},
       "usr/bin/stillhand",
       "usr/bin/stillhand-fetch"},
      {"not executable: passed over",
       {{"usr/bin/stillhand-fetch", data}, {"usr/libexec/stillhand/stillhand-fetch", exe}},
       "usr/bin/stillhand",
       "usr/bin/../libexec/stillhand/stillhand-fetch"},
      {"none: beside it, to fail", {}, "Stillhand.app/stillhand", "Stillhand.app/stillhand-fetch"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new root for each row, so that no helper is left over from the row before.
    test::TempDir root;
    auto files = row.files;
    files.emplace_back(row.program, exe);
    for (const auto& [file, perms] : files) {
      fs::create_directories((root.path() / file).parent_path());
      std::ofstream(root.path() / file) << "#!/bin/sh\n";
      fs::permissions(root.path() / file, perms);
    }
    EXPECT_EQ(platform::fetchHelperFor(root.path() / row.program), root.path() / row.helper);
  }
}

}  // namespace
}  // namespace stillhand
