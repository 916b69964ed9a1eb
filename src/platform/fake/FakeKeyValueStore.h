// An in-memory key-value store. Besides byte values it can hold a value of another type (a
// text), which reads back as absent, as the real store's does.
#pragma once

#include <map>
#include <string>
#include <variant>

#include "platform/KeyValueStore.h"

namespace stillhand::platform::fake {

class FakeKeyValueStore final : public KeyValueStore {
 public:
  struct Text {
    std::string text;
  };
  using Value = std::variant<std::string, Text>;  // bytes, or a value of another type

  std::optional<std::string> data(const std::string& key) override;
  void setData(const std::string& key, const std::string& bytes) override;

  std::map<std::string, Value> values;  // what a test sets and reads
  int reads = 0;
  int writes = 0;
};

FakeKeyValueStore& fakeKeyValueStore();

}  // namespace stillhand::platform::fake
