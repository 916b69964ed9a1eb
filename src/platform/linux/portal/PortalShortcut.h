// One shortcut as the GlobalShortcuts portal takes and gives it: (id, {description,
// preferred_trigger, trigger_description}), D-Bus type (sa{sv}).
#pragma once

#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

namespace stillhand::platform {

struct PortalShortcut {
  QString id;
  QVariantMap properties;
};

inline QDBusArgument& operator<<(QDBusArgument& out, const PortalShortcut& s) {
  out.beginStructure();
  out << s.id << s.properties;
  out.endStructure();
  return out;
}

inline const QDBusArgument& operator>>(const QDBusArgument& in, PortalShortcut& s) {
  in.beginStructure();
  in >> s.id >> s.properties;
  in.endStructure();
  return in;
}

}  // namespace stillhand::platform

Q_DECLARE_METATYPE(stillhand::platform::PortalShortcut)
Q_DECLARE_METATYPE(QList<stillhand::platform::PortalShortcut>)
