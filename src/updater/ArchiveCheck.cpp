/*
 * Examines an archive in two independent ways: an Ed25519 signature over its bytes, and the entry
 * names in its ZIP central directory. Both work on a span of bytes, which MappedFile can supply
 * from a file without reading it into a buffer. For the names, findEnd locates the end record,
 * readDirectory turns it into a bounded range, and zipEntryNames walks that range relying on those
 * bounds. The names come back unjudged; entryNameStaysInside tests them one at a time.
 */
#include "updater/ArchiveCheck.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

namespace stillhand {
namespace {

bool sodiumReady() noexcept {
  // sodium_init returns 1 when the library was already initialised, so only a negative result is a
  // failure. The static keeps the first outcome for the whole process.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

template <std::size_t N>
std::optional<std::array<unsigned char, N>> decodeBase64(std::string_view text) noexcept {
  if (!sodiumReady() || text.empty()) return std::nullopt;
  std::array<unsigned char, N> out{};
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at a foreign character without failing, so the end must
  // be compared with the end of the text. This variant requires padding: 32 bytes take exactly 44
  // characters, 64 bytes take 88.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != N || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return out;
}

// Little-endian fields; callers check the bounds first.
std::uint16_t le16(std::span<const unsigned char> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t le32(std::span<const unsigned char> b, std::size_t at) {
  // The bytes 50 4b 03 04 give 0x4b50 and 0x0403, joined as 0x04034b50. The upper half is widened
  // before the shift, as it would otherwise be shifted as a signed int.
  return static_cast<std::uint32_t>(le16(b, at)) |
         (static_cast<std::uint32_t>(le16(b, at + 2)) << 16);
}
std::uint64_t le64(std::span<const unsigned char> b, std::size_t at) {
  return static_cast<std::uint64_t>(le32(b, at)) |
         (static_cast<std::uint64_t>(le32(b, at + 4)) << 32);
}

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEnd = 0x06054b50;
constexpr std::uint32_t kEnd64 = 0x06064b50;
constexpr std::uint32_t kEnd64Locator = 0x07064b50;
constexpr std::uint16_t kUnicodePathField = 0x7075;
// Sizes of the fixed parts only; names, extra fields and comments come on top.
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kEnd64Size = 56;
constexpr std::size_t kLocatorSize = 20;
constexpr std::size_t kCentralHeaderSize = 46;

struct Directory {
  std::uint64_t entries = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t limit = 0;  // where the directory must end at the latest
};

// The end record is the last thing in the file, followed only by its comment.
std::optional<std::size_t> findEnd(std::span<const unsigned char> a) {
  if (a.size() < kEndSize) return std::nullopt;
  const std::size_t last = a.size() - kEndSize;
  // The comment length is a 16-bit field, so the record can't start more than 0xFFFF bytes before
  // the last possible position.
  const std::size_t first = last > 0xFFFF ? last - 0xFFFF : 0;
  // Tests before it decrements, so the body sees last down to first and the unsigned index can't
  // wrap inside it, even when first is 0.
  for (std::size_t at = last + 1; at-- > first;) {
    if (le32(a, at) == kEnd && at + kEndSize + le16(a, at + 20) == a.size()) return at;
  }
  return std::nullopt;
}

std::optional<Directory> readDirectory(std::span<const unsigned char> a) {
  const auto end = findEnd(a);
  if (!end) return std::nullopt;
  const std::size_t e = *end;
  std::uint64_t disk = le16(a, e + 4);
  std::uint64_t directoryDisk = le16(a, e + 6);
  std::uint64_t entriesHere = le16(a, e + 8);
  Directory d{le16(a, e + 10), le32(a, e + 16), le32(a, e + 12), e};
  // A field with all bits set says that the real value didn't fit and is in the ZIP64 record,
  // which is found through the locator just before the end record.
  const bool zip64 = disk == 0xFFFF || directoryDisk == 0xFFFF || entriesHere == 0xFFFF ||
                     d.entries == 0xFFFF || d.size == 0xFFFFFFFF || d.offset == 0xFFFFFFFF;
  if (zip64) {
    if (e < kLocatorSize || le32(a, e - kLocatorSize) != kEnd64Locator) return std::nullopt;
    const std::size_t locator = e - kLocatorSize;
    const std::uint64_t record = le64(a, locator + 8);
    if (le32(a, locator + 4) != 0 || le32(a, locator + 16) != 1) return std::nullopt;
    // Compared before subtracting, so the difference can't wrap; the whole fixed record must fit
    // in front of the locator.
    if (record > locator || locator - record < kEnd64Size) return std::nullopt;
    const auto r = static_cast<std::size_t>(record);
    if (le32(a, r) != kEnd64) return std::nullopt;
    disk = le32(a, r + 16);
    directoryDisk = le32(a, r + 20);
    entriesHere = le64(a, r + 24);
    // The directory must now end before the ZIP64 record, not merely before the end record.
    d = Directory{le64(a, r + 32), le64(a, r + 48), le64(a, r + 40), record};
  }
  if (disk != 0 || directoryDisk != 0 || entriesHere != d.entries) return std::nullopt;
  // Subtracts instead of adding, because offset + size could wrap in 64 bits. With offset 100,
  // size 50 and limit 140, 50 > 40 is refused. Once this passes, the range lies within the file.
  if (d.offset > d.limit || d.size > d.limit - d.offset) return std::nullopt;
  return d;
}

}  // namespace

std::optional<PublicKey> decodePublicKey(std::string_view base64) noexcept {
  return decodeBase64<32>(base64);
}

std::optional<Signature> decodeSignature(std::string_view base64) noexcept {
  return decodeBase64<64>(base64);
}

bool signatureMatches(std::span<const unsigned char> bytes, const Signature& signature,
                      const PublicKey& key) noexcept {
  return sodiumReady() &&
         crypto_sign_verify_detached(signature.data(), bytes.data(), bytes.size(), key.data()) == 0;
}

std::optional<bool> fileSignatureMatchesInChild(const std::filesystem::path& file,
                                                const Signature& signature,
                                                const PublicKey& key) noexcept {
  // Done before the fork, so the child's own sodiumReady call finds the result already stored.
  if (!sodiumReady()) return false;
  // Taken in the parent so that the child uses the const char* overload and builds no path object.
  const char* path = file.c_str();
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    // Other threads' locks may have been held at the fork: only system calls and libsodium's
    // arithmetic from here, no allocation, and _exit.
    int error = 0;
    const auto mapped = MappedFile::open(path, error);
    ::_exit(mapped && signatureMatches(mapped->bytes(), signature, key) ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // An interrupted wait is repeated; any other failure means the result is unknown, which is
    // absent rather than false.
    if (errno != EINTR) return std::nullopt;
  }
  // A child killed by a signal counts as no match, for example by SIGBUS when the file shrinks
  // while it is mapped.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::optional<MappedFile> MappedFile::open(const std::filesystem::path& file, int& error) noexcept {
  return open(file.c_str(), error);
}

std::optional<MappedFile> MappedFile::open(const char* file, int& error) noexcept {
  const int fd = ::open(file, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = errno;
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = errno;
    ::close(fd);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    error = EINVAL;
    ::close(fd);
    return std::nullopt;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  // mmap refuses a length of zero, so an empty file becomes a valid object with no mapping.
  if (size == 0) {
    ::close(fd);
    return MappedFile(nullptr, 0);
  }
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  // Saved before close can overwrite errno. The mapping outlives the descriptor.
  error = errno;
  ::close(fd);
  if (data == MAP_FAILED) return std::nullopt;
  error = 0;
  return MappedFile(static_cast<const unsigned char*>(data), size);
}

// The source is left null, so its destructor doesn't unmap what the new object now owns.
MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile::~MappedFile() {
  if (data_) ::munmap(const_cast<unsigned char*>(data_), size_);
}

bool looksLikeZip(std::span<const unsigned char> bytes) noexcept {
  if (bytes.size() < 4) return false;
  const std::uint32_t magic = le32(bytes, 0);
  // An archive without entries starts directly with its end record.
  return magic == kLocalHeader || magic == kEnd;
}

std::optional<std::vector<std::string>> zipEntryNames(std::span<const unsigned char> a) noexcept {
  try {
    const auto d = readDirectory(a);
    if (!d) return std::nullopt;
    std::vector<std::string> names;
    auto at = static_cast<std::size_t>(d->offset);
    const auto end = static_cast<std::size_t>(d->offset + d->size);
    for (std::uint64_t i = 0; i < d->entries; ++i) {
      // at never passes end, since each step is checked against the remaining bytes first. An
      // inflated entry count therefore fails here when the bytes run out.
      if (end - at < kCentralHeaderSize || le32(a, at) != kCentralHeader) return std::nullopt;
      const std::size_t nameLength = le16(a, at + 28);
      const std::size_t extraLength = le16(a, at + 30);
      const std::size_t commentLength = le16(a, at + 32);
      const std::size_t total = kCentralHeaderSize + nameLength + extraLength + commentLength;
      if (end - at < total) return std::nullopt;
      const auto* name = reinterpret_cast<const char*>(a.data() + at + kCentralHeaderSize);
      names.emplace_back(name, nameLength);
      // Extra fields: id, length, data. The Unicode path field holds a version byte, the
      // CRC of the plain name, then the UTF-8 name.
      std::size_t x = at + kCentralHeaderSize + nameLength;
      const std::size_t extraEnd = x + extraLength;
      while (extraEnd - x >= 4) {
        const std::uint16_t id = le16(a, x);
        const std::size_t length = le16(a, x + 2);
        if (extraEnd - x - 4 < length) return std::nullopt;
        if (id == kUnicodePathField && length >= 5) {
          // The name starts after 4 header bytes, 1 version byte and 4 CRC bytes; a length of 12
          // leaves 7 bytes of name. It is added beside the plain one, so there may be more names
          // than entries.
          names.emplace_back(reinterpret_cast<const char*>(a.data() + x + 9), length - 5);
        }
        x += 4 + length;
      }
      at += total;
    }
    return names;
  } catch (...) {
    // Running out of memory must end here, because an exception leaving a noexcept function
    // terminates the program.
    return std::nullopt;
  }
}

bool entryNameStaysInside(std::string_view name) noexcept {
  if (name.empty() || name.front() == '/') return false;
  if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return false;
  }
  std::size_t start = 0;
  // The last part has no slash after it, so slash becomes the size and start goes one past it,
  // ending the loop. In "a/.." the second part runs from 2 to 4 and is refused, while "a..b" is
  // one ordinary part.
  while (start <= name.size()) {
    const std::size_t slash = std::min(name.find('/', start), name.size());
    if (name.substr(start, slash - start) == "..") return false;
    start = slash + 1;
  }
  return true;
}

}  // namespace stillhand
