// Decoding a stored shortcut from any bytes: no crash, and whatever decodes survives an
// encode-decode round trip unchanged.
#include <cstdlib>

#include "shortcut/Shortcut.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto decoded = stillhand::decodeShortcut(bytes);
  if (!decoded) return 0;
  const auto encoded = stillhand::encodeShortcut(*decoded);
  // A decoded label came from JSON text, so it is valid UTF-8 and must encode.
  if (!encoded) std::abort();
  if (stillhand::decodeShortcut(*encoded) != decoded) std::abort();
  return 0;
}
