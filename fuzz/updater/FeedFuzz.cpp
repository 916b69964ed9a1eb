// Feed decoding: any bytes decode or fail whole, without a crash, and a decoded record
// written back as a document decodes to itself.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "updater/Update.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto update = stillhand::decodeFeed(bytes);
  if (!update) return 0;
  nlohmann::json doc = {{"version", update->version}, {"zip", update->zip}};
  if (update->notes) doc["notes"] = *update->notes;
  if (update->signature) doc["signature"] = *update->signature;
  const auto again = stillhand::decodeFeed(doc.dump());
  if (!again || !(*again == *update)) std::abort();
  return 0;
}
