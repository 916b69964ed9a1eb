#include "updater/Updater.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include "updater/Address.h"
#include "updater/BuildSettings.h"
#include "updater/Files.h"
#include "updater/HandOverScript.h"
#include "updater/Version.h"

namespace stillhand {

namespace fs = std::filesystem;

namespace {

// What the build system once put in when no feed was given; the reserved .invalid domain
// never resolves, so a copy that holds it has nowhere to look.
constexpr std::string_view kPlaceholderFeed = "https://stillhand.invalid/site/version.json";

std::string builtFeed() {
  return feedAddressOf(build::kFeedUrl);
}

}  // namespace

std::string feedAddressOf(std::string_view built) {
  return built == kPlaceholderFeed ? std::string() : std::string(built);
}

UpdaterSettings UpdaterSettings::fromBuild() {
  return UpdaterSettings{builtFeed(), build::kUpdatePublicKey, std::string(runningVersion())};
}

std::string Updater::feed() {
  return builtFeed();
}

std::optional<std::string> readBundleVersion(const fs::path& bundle) noexcept {
  try {
    const fs::path file = bundle / kBundleVersionFile;
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    char text[65];
    ssize_t size = -1;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      do {
        size = ::read(fd, text, sizeof text);
      } while (size < 0 && errno == EINTR);
    }
    ::close(fd);
    // A version is a short line; anything that fills the buffer is no version file.
    if (size <= 0 || static_cast<std::size_t>(size) == sizeof text) return std::nullopt;
    std::string_view version(text, static_cast<std::size_t>(size));
    if (version.back() == '\n') version.remove_suffix(1);
    if (version.empty() ||
        version.find_first_of(std::string_view("\n\0", 2)) != std::string_view::npos) {
      return std::nullopt;
    }
    return std::string(version);
  } catch (...) {
    return std::nullopt;
  }
}

bool Updater::isNewer(std::string_view candidate, std::string_view than) {
  return stillhand::isNewer(candidate, than);
}

Updater::Updater(UpdaterServices services, UpdaterSettings settings)
    : services_(services), settings_(std::move(settings)) {
  // Said from the start, so the panel never promises a check that can't happen.
  if (!updatesItself()) message_ = std::string(kPackageManaged);
}

bool Updater::updatesItself() const {
  return !settings_.feed.empty() && services_.app.bundlePath().has_value();
}

bool Updater::isNewer() const {
  const auto& entry = latest_.get();
  return entry && isNewer(entry->version, settings_.version);
}

void Updater::check() {
  if (checking_) return;
  if (!updatesItself()) {
    message_ = std::string(kPackageManaged);
    return;
  }
  checking_ = true;
  services_.http.get(settings_.feed, kFeedCap, [this](std::optional<std::string> body) {
    // Network thread: decode here, change state only on the main queue.
    std::optional<Update> record;
    if (body) record = decodeFeed(*body);
    services_.mainQueue.async([this, record = std::move(record)] { applyCheck(record); });
  });
}

void Updater::applyCheck(std::optional<Update> record) {
  checking_ = false;
  if (!record) {
    message_ = std::string(kUnreachable);
    return;
  }
  const std::string version = record->version;
  latest_ = std::move(record);
  if (isNewer()) {
    message_ = "Stillhand " + version + " is out.";
  } else {
    message_ = std::string(kUpToDate);
  }
}

void Updater::install(const Update& update) {
  if (!parsesAsAbsoluteAddress(update.zip)) return;
  if (busy_) return;
  // A copy that a package manager installed is updated by it, never by replacing itself.
  if (!updatesItself()) {
    message_ = std::string(kPackageManaged);
    return;
  }
  if (!isHttpsAddress(update.zip)) {
    message_ = std::string(kDownloadFailed);
    return;
  }
  // Without the publisher's key or the release's signature nothing could be verified, so
  // there is no point in downloading.
  const auto key = decodePublicKey(settings_.publicKey);
  const auto signature = update.signature ? decodeSignature(*update.signature) : std::nullopt;
  if (!key || !signature) {
    message_ = std::string(kUnverified);
    return;
  }
  const auto privateDir = services_.app.privateDirectory();
  if (!privateDir) {
    message_ = std::string(kDownloadFailed);
    return;
  }
  busy_ = true;
  message_ = "Downloading Stillhand " + update.version + "\u2026";
  UnpackJob job{update.version, settings_.version, *privateDir, *key, *signature};
  services_.http.download(update.zip, settings_.archiveCap,
                          [this, job = std::move(job)](std::optional<fs::path> file) {
                            // Network thread; the file is gone once we return, so unpack it now.
                            Unpacked outcome;
                            if (file) outcome = unpack(*file, job);
                            services_.mainQueue.async([this, outcome] { applyInstall(outcome); });
                          });
}

void Updater::applyInstall(const Unpacked& outcome) {
  switch (outcome.failure) {
    case Failure::none:
      swap(outcome.bundle.parent_path());
      return;
    case Failure::download:
      fail(kDownloadFailed);
      return;
    case Failure::verify:
      fail(kUnverified);
      return;
  }
}

Updater::Unpacked Updater::unpack(const fs::path& file, const UnpackJob& job) {
  const Unpacked downloadFailed{Failure::download, {}};
  try {
    // The folder name must stay one path component.
    if (job.version.find('/') != std::string::npos) return downloadFailed;
    const fs::path folder = job.privateDir / ("Stillhand " + job.version);
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec)) return downloadFailed;
    const fs::path archive = folder / "Stillhand.zip";
    fs::copy_file(file, archive, fs::copy_options::overwrite_existing, ec);
    if (ec) return downloadFailed;
    {
      // Checked on our own copy in our private folder, so what was verified is what the
      // archive tool reads.
      int error = 0;
      const auto mapped = MappedFile::open(archive, error);
      if (!mapped) return downloadFailed;
      const auto bytes = mapped->bytes();
      // An error page is a failed download, not a forgery.
      if (!looksLikeZip(bytes)) return downloadFailed;
      const auto inChild = fileSignatureMatchesInChild(archive, job.signature, job.key);
      if (!(inChild ? *inChild : signatureMatches(bytes, job.signature, job.key))) {
        return {Failure::verify, {}};
      }
      const auto names = zipEntryNames(bytes);
      if (!names) return downloadFailed;
      for (const auto& name : *names) {
        if (!entryNameStaysInside(name)) return downloadFailed;
      }
    }
    if (!run(kArchiveTool, {"-q", archive.string(), "-d", folder.string()})) return downloadFailed;
    fs::remove(archive, ec);
    const auto bundle = firstAppEntry(folder);
    if (!bundle) return downloadFailed;
    // The signature only says who made the archive. That it is the release the feed
    // announced, and newer than ours, comes from the version inside it: a genuine older
    // release offered as a newer one is refused here.
    const auto bundleVersion = readBundleVersion(*bundle);
    if (!bundleVersion || *bundleVersion != job.version ||
        !stillhand::isNewer(*bundleVersion, job.running)) {
      fs::remove_all(folder, ec);
      return {Failure::verify, {}};
    }
    return {Failure::none, *bundle};
  } catch (...) {
    // Out of memory while building paths: a failed download like any other.
    return downloadFailed;
  }
}

bool Updater::run(const std::string& tool, const std::vector<std::string>& args) {
  return services_.processes.run(tool, args).succeeded();
}

void Updater::swap(const fs::path& folder) {
  const auto bundle = firstAppEntry(folder);
  if (!bundle) {
    fail(kNoApp);
    return;
  }
  const auto old = services_.app.bundlePath();
  if (!old) {
    fail(kPackageManaged);
    return;
  }
  const fs::path script = folder / "update.sh";
  if (writeFileAtomically(script, kHandOverScript) != 0) {
    fail(kScriptNotWritten);
    return;
  }
  (void)::chmod(script.c_str(), 0755);
  const std::vector<std::string> args{script.string(), std::to_string(services_.app.processId()),
                                      old->string(), bundle->string()};
  if (services_.processes.spawn(kShell, args) != 0) {
    fail(kNotStarted);
    return;
  }
  services_.app.quit();
}

void Updater::fail(std::string_view text) {
  busy_ = false;
  message_ = std::string(text);
}

}  // namespace stillhand
