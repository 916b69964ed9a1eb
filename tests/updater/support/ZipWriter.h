// Writes small zip archives byte by byte, so tests can make the archives no zip tool would:
// entries named "../x" or "/abs", Unicode path fields, zip64 end records.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace stillhand::test {

struct ZipEntry {
  std::string name;
  std::string data;
  // A Unicode path field, the name unzip prefers to the plain one.
  std::optional<std::string> unicodeName = std::nullopt;
  // Chooses between mode 0100755 and 0100644 in the central directory. The local header carries no
  // mode.
  bool executable = false;
};

// Reflected, table-driven CRC-32. The table is built on the first call and kept for later ones.
// Empty input gives 0xFFFFFFFF ^ 0xFFFFFFFF = 0.
inline std::uint32_t crc32(const std::string& bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k)
        c = (c & 1) ? 0xEDB88320U ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFU;
  for (const unsigned char b : bytes)
    c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFU;
}

class ZipBytes {
 public:
  void u16(std::uint32_t v) { put(v, 2); }
  void u32(std::uint64_t v) { put(v, 4); }
  void u64(std::uint64_t v) { put(v, 8); }
  void raw(const std::string& s) { out += s; }
  std::string out;

 private:
  // Appends the lowest byte first, as zip wants, so u16(0x7075) adds 0x75 and then 0x70. Bits
  // above the field's width are dropped without an error, so a caller must keep values in range.
  void put(std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
      out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
};

// Stored (uncompressed) entries, made on a Unix host.
inline std::string makeZip(const std::vector<ZipEntry>& entries, bool zip64End = false) {
  ZipBytes z;
  std::vector<std::uint64_t> offsets;
  for (const auto& e : entries) {
    // The central directory must point back at each local header, so its position is noted before
    // the header is written.
    offsets.push_back(z.out.size());
    z.u32(0x04034b50);
    z.u16(20);
    z.u16(0);
    z.u16(0);
    z.u16(0);
    // Time and date are constants, so the same entries give the same bytes on each run.
    z.u16(0x21);
    z.u32(crc32(e.data));
    z.u32(e.data.size());
    z.u32(e.data.size());
    z.u16(static_cast<std::uint32_t>(e.name.size()));
    z.u16(0);
    z.raw(e.name);
    z.raw(e.data);
  }
  const std::uint64_t directory = z.out.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    std::string extra;
    if (e.unicodeName) {
      ZipBytes x;
      x.u16(0x7075);
      // The field's length counts a version byte, a four-byte CRC and the name: a 4-byte name
      // gives 9.
      x.u16(static_cast<std::uint32_t>(5 + e.unicodeName->size()));
      x.out.push_back(1);
      // Ties the field to the plain name: readers ignore a Unicode path whose CRC does not match
      // it.
      x.u32(crc32(e.name));
      x.raw(*e.unicodeName);
      extra = x.out;
    }
    z.u32(0x02014b50);
    z.u16((3 << 8) | 20);
    z.u16(20);
    z.u16(0);
    z.u16(0);
    z.u16(0);
    z.u16(0x21);
    z.u32(crc32(e.data));
    z.u32(e.data.size());
    z.u32(e.data.size());
    z.u16(static_cast<std::uint32_t>(e.name.size()));
    z.u16(static_cast<std::uint32_t>(extra.size()));
    z.u16(0);
    z.u16(0);
    z.u16(0);
    // Unix mode bits belong in the upper 16 bits of the external attributes.
    z.u32(static_cast<std::uint64_t>(e.executable ? 0100755 : 0100644) << 16);
    z.u32(offsets[i]);
    z.raw(e.name);
    z.raw(extra);
  }
  // Measured before any end record is added, since those are not part of the directory.
  const std::uint64_t directorySize = z.out.size() - directory;
  if (zip64End) {
    const std::uint64_t record = z.out.size();
    z.u32(0x06064b50);
    // Bytes that follow this size field: 2+2+4+4 and four times 8 make 44.
    z.u64(44);
    z.u16((3 << 8) | 45);
    z.u16(45);
    z.u32(0);
    z.u32(0);
    z.u64(entries.size());
    z.u64(entries.size());
    z.u64(directorySize);
    z.u64(directory);
    z.u32(0x07064b50);
    z.u32(0);
    z.u64(record);
    z.u32(1);
  }
  z.u32(0x06054b50);
  z.u16(0);
  z.u16(0);
  const auto count = static_cast<std::uint32_t>(entries.size());
  // All-ones values send the reader to the zip64 record for the real numbers.
  z.u16(zip64End ? 0xFFFF : count);
  z.u16(zip64End ? 0xFFFF : count);
  z.u32(zip64End ? 0xFFFFFFFF : directorySize);
  z.u32(zip64End ? 0xFFFFFFFF : directory);
  z.u16(0);
  return z.out;
}

}  // namespace stillhand::test
