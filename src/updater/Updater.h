// The self-updater: its observable state, the update check against the feed, and the
// installation that downloads a signed release, unpacks it in a private folder and hands
// over to a script that swaps the bundle once we have quit.
//
// Every property changes on the main thread only. The network's completions, the
// signature check and the archive tool run on the network's thread and hand only their
// outcome to the main queue.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/Observable.h"
#include "platform/Http.h"
#include "platform/MainQueue.h"
#include "platform/Processes.h"
#include "platform/RunningApp.h"
#include "updater/ArchiveCheck.h"
#include "updater/Update.h"

namespace stillhand {

struct UpdaterServices {
  platform::HttpClient& http;
  platform::MainQueue& mainQueue;
  platform::Processes& processes;
  platform::RunningApp& app;
};

struct UpdaterSettings {
  std::string feed;       // the feed's https address; empty: this copy never checks
  std::string publicKey;  // the publisher's base64 Ed25519 key; empty: nothing installs
  std::string version;    // the running version
  std::uint64_t archiveCap = 256ULL << 20;

  // The address, key and version this program was built with. The placeholder address
  // that stands in when the build names none counts as none.
  static UpdaterSettings fromBuild();
};

// The feed a build names: the placeholder address that older builds put in when none was
// given counts as none (empty).
std::string feedAddressOf(std::string_view built);

// The file inside a bundle that names its version, one line, written by the build. The
// signature covers it, so a release can't claim to be newer than it is.
inline constexpr std::string_view kBundleVersionFile = "version";

// The version a bundle names, without its line feed; nothing when the file is missing, is
// not a plain file, is too long or holds more than one line.
std::optional<std::string> readBundleVersion(const std::filesystem::path& bundle) noexcept;

class Updater final : public ObservableObject {
 public:
  static constexpr std::string_view kUnreachable = "Couldn't reach the update server.";
  static constexpr std::string_view kUpToDate = "Stillhand is up to date.";
  static constexpr std::string_view kDownloadFailed = "Couldn't download the update.";
  static constexpr std::string_view kUnverified = "Couldn't verify the update.";
  static constexpr std::string_view kNoApp = "The update holds no app.";
  static constexpr std::string_view kScriptNotWritten = "Couldn't write the update script.";
  static constexpr std::string_view kNotStarted = "Couldn't start the update.";
  static constexpr std::string_view kPackageManaged =
      "Updates for this copy come from your package manager.";

  static constexpr std::uint64_t kFeedCap = 1ULL << 20;
  static constexpr const char* kArchiveTool = "/usr/bin/unzip";
  static constexpr const char* kShell = "/bin/bash";

  // The one updater, over the linked platform services and the build's settings.
  static Updater& shared();
  // The feed address the program was built with; empty when it was built without one.
  static std::string feed();
  static bool isNewer(std::string_view candidate, std::string_view than);

  Updater(UpdaterServices services, UpdaterSettings settings);

  // The entry of the last check that got a valid feed; kept when a later check fails.
  const std::optional<Update>& latest() const { return latest_; }
  // From the start of a check until its result is applied.
  bool checking() const { return checking_; }
  // While an installation runs; on success it stays true until we quit.
  bool busy() const { return busy_; }
  // The latest status line; never goes back to nothing.
  const std::optional<std::string>& message() const { return message_; }
  // Whether `latest` is newer than the running version; false without one.
  bool isNewer() const;
  const std::string& version() const { return settings_.version; }
  // Whether this copy can replace itself: it runs from a bundle and knows a feed. A copy
  // that can't never contacts a server, and says where its updates come from instead.
  bool updatesItself() const;

  // Fetches the feed and reports through `latest` and `message`, unless a check runs.
  void check();
  // Downloads, verifies and unpacks `update`'s archive, then hands over and quits. Does
  // nothing for an archive address that does not parse or while an installation runs.
  void install(const Update& update);

  // The steps of an installation, reachable for tests.
  enum class Failure { none, download, verify };
  struct UnpackJob {
    std::string version;  // the feed's
    std::string running;  // ours
    std::filesystem::path privateDir;
    PublicKey key{};
    Signature signature{};
  };
  struct Unpacked {
    Failure failure = Failure::download;
    std::filesystem::path bundle;  // the new bundle, when there is no failure
  };
  // Copies the downloaded file into a fresh unpack folder "Stillhand <version>" in the
  // private directory, checks it (a zip, signed, entries that stay inside), extracts it
  // and checks that the bundle names the announced version, newer than ours. Network
  // thread. The unpack folder is left for a later attempt or the script, but one whose
  // bundle was refused goes.
  Unpacked unpack(const std::filesystem::path& file, const UnpackJob& job);
  // True only when the tool started and exited with status 0.
  bool run(const std::string& tool, const std::vector<std::string>& args);
  // Writes the hand-over script into the unpack folder, starts it and quits. Main thread.
  void swap(const std::filesystem::path& folder);

 private:
  void applyCheck(std::optional<Update> record);
  void applyInstall(const Unpacked& outcome);
  void fail(std::string_view text);

  UpdaterServices services_;
  const UpdaterSettings settings_;
  Observable<std::optional<Update>> latest_{*this, std::nullopt};
  Observable<bool> checking_{*this, false};
  Observable<bool> busy_{*this, false};
  Observable<std::optional<std::string>> message_{*this, std::nullopt};
};

}  // namespace stillhand
