// Whether the desktop shows a system tray, and word the moment one turns up, without
// polling: a StatusNotifierItem host on the session bus (its watcher's name and its
// "host registered" signal), or on X11 an XEmbed tray taking the manager selection, which
// it announces to the root window.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>
#include <cstdint>
#include <functional>

namespace stillhand::platform {

class TrayWatcher final : public QObject, public QAbstractNativeEventFilter {
  Q_OBJECT

 public:
  explicit TrayWatcher(QDBusConnection bus = QDBusConnection::sessionBus());
  ~TrayWatcher() override;

  // A tray is there now.
  bool present();
  // A StatusNotifierItem host is registered now; a tray icon made then is one of its items.
  bool statusNotifierHost();
  // Called once a tray has turned up (and present() says so).
  std::function<void()> onAppeared;

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private slots:
  void hostRegistered();

 private:
  bool xembedTray();
  void check();

  QDBusConnection bus_;
  QDBusServiceWatcher watcher_;
  void* x_ = nullptr;  // Qt's xcb connection on X11, else null
  std::uint32_t root_ = 0;
  std::uint32_t managerAtom_ = 0;
  std::uint32_t selectionAtom_ = 0;
};

}  // namespace stillhand::platform
