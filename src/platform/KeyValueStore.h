// The per-application key-value store that keeps settings across runs.
#pragma once

#include <optional>
#include <string>

namespace stillhand::platform {

class KeyValueStore {
 public:
  virtual ~KeyValueStore() = default;
  // The bytes stored under the key; absent when nothing is stored there or the value is not
  // a byte value (a text, a number), or the store cannot be read.
  virtual std::optional<std::string> data(const std::string& key) = 0;
  // Stores the bytes under the key for later runs. Failures are not reported: the caller has
  // nothing better to do than to try again at the next save.
  virtual void setData(const std::string& key, const std::string& bytes) = 0;
};

// The store this build links: QSettings in the app, an in-memory store in tests.
KeyValueStore& keyValueStore();

}  // namespace stillhand::platform
