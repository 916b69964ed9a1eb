// A running copy whose bundle, private folder and process id the test sets, and which
// counts the requests to quit.
#pragma once

#include "platform/RunningApp.h"

namespace stillhand::platform::fake {

class FakeRunningApp final : public RunningApp {
 public:
  std::optional<std::filesystem::path> bundlePath() override { return bundle; }
  std::optional<std::filesystem::path> privateDirectory() override { return privateDir; }
  int processId() override { return pid; }
  void quit() override { ++quits; }

  std::optional<std::filesystem::path> bundle;  // what the test sets
  std::optional<std::filesystem::path> privateDir;
  int pid = 4242;
  int quits = 0;  // what the test observes
};

FakeRunningApp& fakeRunningApp();

}  // namespace stillhand::platform::fake
