/*
 * Keeps values in a map that tests can also edit directly. Each read and write is counted and
 * journaled with its key, such as "store.read a", before the map is touched, so missing keys count
 * too.
 */
#include "platform/fake/FakeKeyValueStore.h"

#include "platform/fake/FakeJournal.h"

namespace stillhand::platform::fake {

std::optional<std::string> FakeKeyValueStore::data(const std::string& key) {
  ++reads;
  journal().push_back("store.read " + key);
  const auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  if (const auto* bytes = std::get_if<std::string>(&it->second)) return *bytes;
  return std::nullopt;
}

void FakeKeyValueStore::setData(const std::string& key, const std::string& bytes) {
  ++writes;
  journal().push_back("store.write " + key);
  // Replaces whatever the key held, including a Text, so data() finds bytes afterwards.
  values[key] = bytes;
}

FakeKeyValueStore& fakeKeyValueStore() {
  static FakeKeyValueStore store;
  return store;
}

}  // namespace stillhand::platform::fake

namespace stillhand::platform {
KeyValueStore& keyValueStore() {
  return fake::fakeKeyValueStore();
}
}  // namespace stillhand::platform
