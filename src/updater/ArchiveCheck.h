// What a downloaded archive must pass before the archive tool sees it: it is a zip, it
// carries the publisher's signature, and none of its entries can land outside the folder
// it is unpacked into.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace stillhand {

using PublicKey = std::array<unsigned char, 32>;  // Ed25519
using Signature = std::array<unsigned char, 64>;

// Standard base64 with padding, decoding to exactly the right length; nothing otherwise.
std::optional<PublicKey> decodePublicKey(std::string_view base64) noexcept;
std::optional<Signature> decodeSignature(std::string_view base64) noexcept;

// True only when `signature` is the key's Ed25519 signature over exactly these bytes.
bool signatureMatches(std::span<const unsigned char> bytes, const Signature& signature,
                      const PublicKey& key) noexcept;

// The same check on a file, made in a forked child that maps and reads it: every page of a
// large archive read here would count against the long-running app until unmapped. Nothing
// when no child could be made (then check in this process).
std::optional<bool> fileSignatureMatchesInChild(const std::filesystem::path& file,
                                                const Signature& signature,
                                                const PublicKey& key) noexcept;

// A file's bytes mapped read-only, so that even a large archive is checked without copying
// it into memory.
class MappedFile {
 public:
  // Nothing when the file cannot be opened or mapped; `error` then holds the errno.
  static std::optional<MappedFile> open(const std::filesystem::path& file, int& error) noexcept;
  // The same without building a path (nothing allocated).
  static std::optional<MappedFile> open(const char* file, int& error) noexcept;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&&) = delete;
  MappedFile(const MappedFile&) = delete;
  ~MappedFile();

  std::span<const unsigned char> bytes() const { return {data_, size_}; }

 private:
  MappedFile(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

// Starts like a zip archive (a local file header, or the end record of an empty archive).
bool looksLikeZip(std::span<const unsigned char> bytes) noexcept;

// Every entry name in the archive's central directory, which is what the archive tool
// extracts by, including the UTF-8 names of the Unicode path fields that it prefers.
// Nothing when the directory cannot be read (split archives included).
std::optional<std::vector<std::string>> zipEntryNames(
    std::span<const unsigned char> archive) noexcept;

// Relative, with no ".." piece, no backslash and no NUL: extraction stays in its folder.
bool entryNameStaysInside(std::string_view name) noexcept;

}  // namespace stillhand
