// Reading a zip's central directory from arbitrary bytes, and the entry name rule on every
// name found: never a read out of bounds, never a crash.
#include <cstdint>
#include <span>

#include "updater/ArchiveCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto names = stillhand::zipEntryNames(std::span<const unsigned char>(data, size));
  if (names) {
    for (const auto& name : *names)
      (void)stillhand::entryNameStaysInside(name);
  }
  (void)stillhand::looksLikeZip(std::span<const unsigned char>(data, size));
  return 0;
}
