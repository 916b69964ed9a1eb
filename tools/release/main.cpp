// stillhand-release: makes the publisher's signing key and signs release archives, printing
// the feed document that announces them.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <spawn.h>
#include <unistd.h>

#include "updater/Address.h"
#include "updater/ArchiveCheck.h"
#include "updater/Files.h"
#include "updater/Updater.h"

// POSIX leaves this declaration to the program; unzipInto passes it on so that the child gets this
// process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "Usage: stillhand-release keygen [--key FILE]\n"
    "       stillhand-release sign ARCHIVE --version V --url URL [--notes TEXT] [--key FILE]\n"
    "\n"
    "keygen  makes a new Ed25519 key pair. The secret key goes to FILE with mode 0600 and is\n"
    "        never printed; the public key goes to FILE.pub and to standard output, to be\n"
    "        built into Stillhand as STILLHAND_UPDATE_PUBLIC_KEY. An existing key is never\n"
    "        overwritten.\n"
    "sign    checks ARCHIVE (a zip whose top level holds the Stillhand.app folder, whose\n"
    "        version file names V), signs it and prints the feed document, version.json,\n"
    "        with its signature. URL is the https address the archive will be published at.\n"
    "\n"
    "FILE defaults to $XDG_CONFIG_HOME/stillhand-release/update.key\n"
    "(~/.config/stillhand-release/update.key).\n"
    "\n"
    "Exit status: 0 on success, 1 when something failed, 2 on bad usage.\n";

// Returns the exit status, so a caller can report and leave in one statement. The text goes to
// standard error, which keeps standard output for the key or the feed document.
int usageError(const std::string& message) {
  std::cerr << "stillhand-release: " << message << "\n\n" << kUsage;
  return 2;
}

int failure(const std::string& message) {
  std::cerr << "stillhand-release: " << message << '\n';
  return 1;
}

// Takes the errno value as an argument instead of reading errno here, since calls made after the
// failure, such as building the message, may change it.
int failure(const std::string& what, const fs::path& path, int error) {
  return failure(what + " " + path.string() + ": " + std::strerror(error));
}

// An XDG_CONFIG_HOME that is unset, empty or relative is passed over, and HOME then has to pass
// the same test. With only HOME=/home/u set the result is
// /home/u/.config/stillhand-release/update.key. With neither usable it returns nothing, and main
// asks for --key.
std::optional<fs::path> defaultKeyFile() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config == '/') return fs::path(config) / "stillhand-release" / "update.key";
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return fs::path(home) / ".config" / "stillhand-release" / "update.key";
  return std::nullopt;
}

// The length libsodium gives counts the closing NUL, so the text is cut back to what was written:
// 32 bytes need a buffer of 45 and leave 44 characters.
std::string toBase64(const unsigned char* bytes, std::size_t size) {
  std::string text(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  text.resize(std::strlen(text.c_str()));
  return text;
}

// Writes all of `text` to a new file; returns 0 or the errno.
int writeNewFile(const fs::path& path, const std::string& text, mode_t mode, bool exclusive) {
  // O_NOFOLLOW refuses a symbolic link in the file's place. O_EXCL makes open itself fail if the
  // file exists, so nothing can slip in between a caller's check and the write; without it O_TRUNC
  // empties an older file first.
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  const int fd = ::open(path.c_str(), flags, mode);
  if (fd < 0) return errno;
  int error = 0;
  // The umask may only take bits away; say exactly what the file allows.
  if (::fchmod(fd, mode) != 0) error = errno;
  // Later steps run only while error is 0, so the first failure is the one returned, and the
  // descriptor is closed either way.
  if (error == 0) error = stillhand::writeAllAndSync(fd, text);
  // close can be the first call to report a failed write, so its result counts unless an earlier
  // error is already held.
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

// The secret key is written before the public one: if it cannot be stored, the .pub file is left
// untouched and nothing is printed to standard output.
int keygen(const fs::path& keyFile) {
  std::error_code ec;
  // exists follows links and says no for one whose target is missing, so is_symlink is asked as
  // well. This check gives the helpful message; the exclusive open further down is what enforces
  // the rule.
  if (fs::exists(keyFile, ec) || fs::is_symlink(keyFile, ec)) {
    return failure("a key already exists at " + keyFile.string() +
                   "; it is not replaced, since copies built with its public key can only be "
                   "updated with it");
  }
  // A bare name such as update.key has an empty parent path and means the current folder. Only a
  // folder made here gets mode 0700; one that was there keeps its mode.
  const fs::path folder = keyFile.parent_path();
  if (!folder.empty() && !fs::exists(folder, ec)) {
    fs::create_directories(folder, ec);
    if (ec) return failure("cannot create", folder, ec.value());
    (void)::chmod(folder.c_str(), 0700);
  }
  unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
  unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(publicKey, secretKey);
  std::string secretText = toBase64(secretKey, sizeof secretKey) + "\n";
  // The raw key is wiped once its base64 form exists, and that text is wiped right after the
  // write, before the error is looked at, so failure clears it too.
  sodium_memzero(secretKey, sizeof secretKey);
  const int error = writeNewFile(keyFile, secretText, 0600, /*exclusive=*/true);
  sodium_memzero(secretText.data(), secretText.size());
  if (error != 0) return failure("cannot write the secret key", keyFile, error);

  const std::string publicText = toBase64(publicKey, sizeof publicKey);
  // += extends the file name itself, update.key to update.key.pub, where /= would name a file
  // inside a folder.
  fs::path publicFile = keyFile;
  publicFile += ".pub";
  // Not exclusive: a .pub left from an earlier key is replaced, which is fine because no secret
  // key was found beside it.
  if (const int e = writeNewFile(publicFile, publicText + "\n", 0644, false); e != 0) {
    return failure("cannot write the public key", publicFile, e);
  }
  // Only the public key goes to standard output, so a script can capture it; the advice goes to
  // standard error.
  std::cout << publicText << '\n';
  std::cerr << "Secret key written to " << keyFile.string()
            << " (mode 0600). Keep it private and backed up: whoever holds it can sign\n"
               "updates, and without it no update reaches the copies built with this key.\n"
               "Public key written to "
            << publicFile.string()
            << ". Build Stillhand with -DSTILLHAND_UPDATE_PUBLIC_KEY=" << publicText << '\n';
  return 0;
}

// version and url are plain strings because main has made sure both were given. notes stays
// optional so that sign can leave the field out of the feed.
struct SignRequest {
  fs::path archive;
  std::string version;
  std::string url;
  std::optional<std::string> notes;
};

// The same checks the updater makes, so a release that could not install is never announced.
std::optional<std::string> archiveProblem(std::span<const unsigned char> bytes, std::uint64_t cap) {
  // Each result is a phrase without a subject, since sign puts the archive's path before it. The
  // limit is spelled out in this text, so it has to change together with the updater's cap.
  if (bytes.size() > cap) return "is larger than the updater accepts (256 MiB)";
  if (!stillhand::looksLikeZip(bytes)) return "is not a zip archive";
  // No value means the directory could not be read; an empty list is a readable zip without
  // entries, which fails the .app test at the end.
  const auto names = stillhand::zipEntryNames(bytes);
  if (!names) return "has a central directory that cannot be read";
  bool app = false;
  for (const auto& name : *names) {
    // One bad name rejects the whole archive. This runs before bundleVersionProblem unpacks
    // anything to disk.
    if (!stillhand::entryNameStaysInside(name))
      return "has an entry that leaves its folder: " + name;
    // For "Stillhand.app/Contents/x" top is "Stillhand.app". The name must be longer than top, so
    // a plain file called "Stillhand.app" does not count as the folder.
    const std::string top = name.substr(0, name.find('/'));
    if (name.size() > top.size() && top.size() >= 4 && top.ends_with(".app")) app = true;
  }
  if (!app) return "holds no .app folder at its top level";
  return std::nullopt;
}

// Runs /usr/bin/unzip as the updater does, quietly, and waits: true when it exited with 0.
bool unzipInto(const fs::path& archive, const fs::path& folder) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  // With no input to read, unzip cannot wait for an answer to a prompt. Its output is dropped
  // because standard output belongs to the feed document; its error messages still show.
  bool ok = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0;
  // posix_spawn wants pointers to writable characters, so each argument gets its own string that
  // lives past the call. No shell is involved, so spaces in a path need no quoting.
  std::string tool = stillhand::Updater::kArchiveTool;
  std::string quiet = "-q";
  std::string source = archive.string();
  std::string into = "-d";
  std::string target = folder.string();
  char* argv[] = {tool.data(), quiet.data(), source.data(), into.data(), target.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn returns the error number itself, 0 for success. The actions are destroyed whether
  // or not the child started.
  ok = ok && posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (!ok) return false;
  int status = 0;
  // A signal can interrupt the wait while the child still runs, so EINTR means wait again.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  // Death by a signal counts as failure, and so does unzip's status 1, which stands for mere
  // warnings.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The updater installs a release only when its bundle names the version the feed announces,
// so unpack the archive as the updater will and read what every bundle in it says.
std::optional<std::string> bundleVersionProblem(const fs::path& archive,
                                                const std::string& version) {
  const char* tmpdir = std::getenv("TMPDIR");
  // mkdtemp writes the real name over the six X's, so this has to be a writable string, and from
  // then on it holds the folder's actual path. The folder is made for this user alone.
  std::string folder =
      (fs::path(tmpdir && *tmpdir == '/' ? tmpdir : "/tmp") / "stillhand-release-XXXXXX").string();
  if (!::mkdtemp(folder.data())) {
    return std::string("cannot make a folder to unpack it in: ") + std::strerror(errno);
  }
  // Problems are stored rather than returned from here on, so that every outcome reaches the
  // removal of the folder below.
  std::optional<std::string> problem;
  if (!unzipInto(archive, folder)) {
    problem = std::string("cannot be unpacked by ") + stillhand::Updater::kArchiveTool;
  } else {
    std::error_code ec;
    // If the folder cannot be opened the loop body never runs and ec is reported after it. Finding
    // no bundle raises no problem here; archiveProblem has to run first because it demands one.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      const std::string name = entry.path().filename().string();
      if (!name.ends_with(".app") || !entry.is_directory(ec)) continue;
      const auto named = stillhand::readBundleVersion(entry.path());
      if (!named) {
        problem = "holds " + name + " without a one-line \"" +
                  std::string(stillhand::kBundleVersionFile) +
                  "\" file; make the bundle with scripts/bundle.sh";
      } else if (*named != version) {
        problem = "holds " + name + " of version " + *named + ", not " + version +
                  "; the updater refuses a release whose bundle is not the version announced";
      }
      // Every bundle at the top level has to name the version, so the first that does not settles
      // the answer.
      if (problem) break;
    }
    if (ec && !problem) problem = "cannot be listed once unpacked: " + ec.message();
  }
  // A separate error code, since failing to clean up does not change what was found about the
  // archive.
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return problem;
}

// Goes from cheap checks to costly ones: the request, the key, the archive's structure, its
// unpacked bundles. The feed is printed only after the new signature has been verified, so a
// refused release leaves standard output empty.
int sign(const SignRequest& request, const fs::path& keyFile) {
  // main only checks that --version was given, so an empty value is caught here.
  if (request.version.empty() || request.version.find('/') != std::string::npos) {
    return failure("the version must be non-empty and hold no \"/\"");
  }
  if (!stillhand::isHttpsAddress(request.url)) {
    return failure("the archive's address must be an https address: " + request.url);
  }

  std::string secretText;
  {
    // getline drops the newline that keygen put after the key, which the decoder would not accept.
    // The block closes the file as soon as the line is read.
    std::ifstream in(keyFile);
    if (!in) return failure("cannot read the secret key", keyFile, errno);
    std::getline(in, secretText);
  }
  unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
  std::size_t length = 0;
  const char* end = nullptr;
  // No characters are ignored, the result must fill the whole key, and decoding must stop exactly
  // at the end of the text. A key line ending in a carriage return yields all 64 bytes from 88
  // characters but stops one short of 89, and is refused.
  const bool decoded =
      sodium_base642bin(secretKey, sizeof secretKey, secretText.data(), secretText.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) == 0 &&
      length == sizeof secretKey && end == secretText.data() + secretText.size();
  sodium_memzero(secretText.data(), secretText.size());
  if (!decoded) return failure(keyFile.string() + " is not a key made by stillhand-release keygen");

  int error = 0;
  const auto mapped = stillhand::MappedFile::open(request.archive, error);
  if (!mapped) {
    // From here on an early return has to wipe the secret key first; a new exit added before the
    // final wipe must do the same.
    sodium_memzero(secretKey, sizeof secretKey);
    return failure("cannot read", request.archive, error);
  }
  const auto bytes = mapped->bytes();
  // The cap is read from the updater's own default settings, so both sides share one limit.
  auto problem = archiveProblem(bytes, stillhand::UpdaterSettings{}.archiveCap);
  if (!problem) problem = bundleVersionProblem(request.archive, request.version);
  if (problem) {
    sodium_memzero(secretKey, sizeof secretKey);
    return failure(request.archive.string() + " " + *problem);
  }
  stillhand::Signature signature{};
  // The length argument may be null because an Ed25519 signature has a fixed size, 64 bytes.
  crypto_sign_detached(signature.data(), nullptr, bytes.data(), bytes.size(), secretKey);
  stillhand::PublicKey publicKey{};
  // libsodium keeps the public key in the second half of the secret key and copies it from there.
  // If either half is damaged the two no longer belong together, and the check below fails.
  crypto_sign_ed25519_sk_to_pk(publicKey.data(), secretKey);
  sodium_memzero(secretKey, sizeof secretKey);
  if (!stillhand::signatureMatches(bytes, signature, publicKey)) {
    return failure("the signature does not check out; is " + keyFile.string() + " damaged?");
  }

  // ordered_json prints the fields in the order they are added here; the plain json type would
  // sort them by name.
  nlohmann::ordered_json feed;
  feed["version"] = request.version;
  feed["zip"] = request.url;
  if (request.notes) feed["notes"] = *request.notes;
  feed["signature"] = toBase64(signature.data(), signature.size());
  // nlohmann::json checks for UTF-8 only when it dumps, not on assignment. dump builds the whole
  // text before anything is printed, so a bad string leaves no half document behind.
  try {
    std::cout << feed.dump(2) << '\n';
  } catch (const nlohmann::json::exception&) {
    return failure("the version, address and notes must be UTF-8 text");
  }
  // Flushing now brings out a write error, such as a full disk, while it can still change the exit
  // status. The stream keeps no errno, so EIO stands for the cause.
  std::cout.flush();
  return std::cout ? 0 : failure("cannot write the feed document", "standard output", EIO);
}

}  // namespace

int main(int argc, char** argv) {
  // sodium_init returns 1 when the library was already set up, so only a negative result is a
  // failure.
  if (sodium_init() < 0) return failure("libsodium cannot start");
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usageError("say what to do");
  if (args[0] == "--help" || args[0] == "-h") {
    std::cout << kUsage;
    return 0;
  }
  const std::string command = args[0];
  std::optional<fs::path> keyFile;
  SignRequest request;
  std::optional<std::string> version;
  std::optional<std::string> url;
  std::vector<std::string> positional;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the next argument whole, even one that starts with "--", and moves i past it so the
    // loop does not read it as an option. A repeated option keeps its last value.
    auto value = [&](std::optional<std::string>& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    std::optional<std::string> text;
    if (arg == "--key") {
      if (!value(text)) return usageError("--key needs a file");
      keyFile = *text;
    } else if (arg == "--version") {
      if (!value(version)) return usageError("--version needs a version");
    } else if (arg == "--url") {
      if (!value(url)) return usageError("--url needs an address");
    } else if (arg == "--notes") {
      if (!value(request.notes)) return usageError("--notes needs a text");
    } else if (arg.rfind("--", 0) == 0) {
      return usageError("unknown option " + arg);
    } else {
      // Only a leading "--" marks an option, so "-x" lands here as an archive name.
      positional.push_back(arg);
    }
  }
  // The environment is consulted only without --key, so a run that names its key file needs no
  // home folder.
  if (!keyFile) keyFile = defaultKeyFile();
  if (!keyFile) return usageError("no --key FILE given and no home folder to keep the key in");

  if (command == "keygen") {
    // Options that belong to sign are refused rather than silently ignored.
    if (!positional.empty() || version || url || request.notes) {
      return usageError("keygen takes only --key");
    }
    return keygen(*keyFile);
  }
  if (command == "sign") {
    if (positional.size() != 1) return usageError("sign takes one archive");
    if (!version) return usageError("sign needs --version");
    if (!url) return usageError("sign needs --url");
    request.archive = positional[0];
    request.version = *version;
    request.url = *url;
    return sign(request, *keyFile);
  }
  return usageError("unknown command " + command);
}
