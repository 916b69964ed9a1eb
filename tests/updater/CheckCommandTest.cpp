// `stillhand --check-updates` on a scripted network.
#include <sstream>

#include <gtest/gtest.h>

#include "platform/fake/FakeHttpClient.h"
#include "platform/fake/FakeProcesses.h"
#include "platform/fake/FakeRunningApp.h"
#include "platform/fake/ManualMainQueue.h"
#include "updater/CheckCommand.h"

namespace stillhand {
namespace {

using platform::fake::FakeHttpClient;
using platform::fake::FakeProcesses;
using platform::fake::FakeRunningApp;
using platform::fake::ManualMainQueue;

// Each row gets its own updater and fakes. The network answer is held until respond is called, so
// the test can look at the command before and after it.
TEST(CheckCommand, PrintsTheOutcomeAndExitsByWhetherTheFeedWasReached) {
  struct Row {
    const char* name;
    std::optional<std::string> body;
    bool alreadyChecking;
    std::string printed;
    int status;
  };
  const Row rows[] = {
      {"newer", R"({"version":"2.0","zip":"z"})", false, "Stillhand 2.0 is out.\n", 0},
      {"same", R"({"version":"1.4","zip":"z"})", false, "Stillhand is up to date.\n", 0},
      {"unreachable", std::nullopt, false, "Couldn't reach the update server.\n", 1},
      {"not a feed", "<html>", false, "Couldn't reach the update server.\n", 1},
      {"joins a running check", R"({"version":"1.4","zip":"z"})", true,
       "Stillhand is up to date.\n", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeHttpClient http;
    ManualMainQueue queue;
    FakeProcesses processes;
    FakeRunningApp app;
    app.bundle = "/opt/Stillhand.app";
    Updater updater{{http, queue, processes, app}, {"https://x/site/version.json", "", "1.4"}};
    // Starts a check before the command does, so the command has to join it; the single pending
    // request below proves that no second one was sent.
    if (row.alreadyChecking) updater.check();
    std::ostringstream out;
    std::vector<int> finished;
    runCheckCommand(updater, queue, out, [&](int status) { finished.push_back(status); });
    queue.runPending();
    // Running the queue without an answer must not finish the command.
    EXPECT_TRUE(finished.empty());
    ASSERT_EQ(http.pending(), 1u);
    http.respond(row.body);
    queue.runPending();
    EXPECT_EQ(out.str(), row.printed);
    // Comparing the whole list checks the status and also that the callback ran exactly once.
    EXPECT_EQ(finished, std::vector<int>{row.status});
    // Later changes no longer reach the command.
    updater.check();
    // This second check fails, which would add a status of 1 if the command were still listening.
    http.respond(std::nullopt);
    queue.runPending();
    EXPECT_EQ(finished.size(), 1u);
  }
}

// With no bundle set, the command ends with status 1 after one run of the queue.
TEST(CheckCommand, ACopyThatCanNotUpdateSaysWhereUpdatesComeFromAndFails) {
  FakeHttpClient http;
  ManualMainQueue queue;
  FakeProcesses processes;
  FakeRunningApp app;  // not in a bundle
  Updater updater{{http, queue, processes, app}, {"https://x/site/version.json", "", "1.4"}};
  std::ostringstream out;
  std::vector<int> finished;
  runCheckCommand(updater, queue, out, [&](int status) { finished.push_back(status); });
  queue.runPending();
  EXPECT_EQ(out.str(), std::string(Updater::kPackageManaged) + "\n");
  EXPECT_EQ(finished, std::vector<int>{1});
  // The refusal must come without contacting the server.
  EXPECT_TRUE(http.requests().empty());
}

}  // namespace
}  // namespace stillhand
