#include "platform/linux/qt/QSettingsStore.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <memory>

namespace stillhand::platform {
namespace {

std::unique_ptr<QSettings> open(const QString& path) {
  if (path.isEmpty()) return std::make_unique<QSettings>("Stillhand", "Stillhand");
  return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

}  // namespace

std::optional<std::string> QSettingsStore::data(const std::string& key) {
  // A fresh QSettings each time: it reads the file as it is now, and a damaged file only
  // loses what can't be parsed.
  const auto settings = open(path_);
  const QVariant value = settings->value(QString::fromStdString(key));
  // Only a byte value counts; a text or number someone wrote there is no stored shortcut.
  if (value.typeId() != QMetaType::QByteArray) return std::nullopt;
  const QByteArray bytes = value.toByteArray();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void QSettingsStore::setData(const std::string& key, const std::string& bytes) {
  const QString name = QString::fromStdString(key);
  const QByteArray value(bytes.data(), static_cast<qsizetype>(bytes.size()));
  auto settings = open(path_);
  settings->setValue(name, value);
  settings->sync();
  if (settings->status() != QSettings::AccessError) return;
  // QSettings won't write over a file it can't read. The file holds only our settings and
  // what it held is lost to us anyway, so replace it rather than never saving again.
  const QString file = settings->fileName();
  const QFileInfo info(file);
  if (!info.exists() || info.isReadable()) return;
  settings.reset();
  if (!QFile::remove(file)) return;
  settings = open(path_);
  settings->setValue(name, value);
  settings->sync();
}

}  // namespace stillhand::platform
