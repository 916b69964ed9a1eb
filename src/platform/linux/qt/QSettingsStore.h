// The key-value store on QSettings: organisation and application "Stillhand", an INI file
// under the user's configuration folder.
#pragma once

#include <QString>

#include "platform/KeyValueStore.h"

namespace stillhand::platform {

class QSettingsStore final : public KeyValueStore {
 public:
  // The program's own settings.
  QSettingsStore() = default;
  // Settings kept in the given INI file instead (tests).
  explicit QSettingsStore(QString iniPath) : path_(std::move(iniPath)) {}

  std::optional<std::string> data(const std::string& key) override;
  void setData(const std::string& key, const std::string& bytes) override;

 private:
  QString path_;
};

}  // namespace stillhand::platform
