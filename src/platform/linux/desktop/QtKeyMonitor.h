// The local key monitor on Qt: an application-wide event filter that sees every key press
// addressed to one of our windows before it is dispatched.
#pragma once

#include <QObject>
#include <map>

#include "platform/KeyMonitor.h"

class QKeyEvent;

namespace stillhand::platform {

// The program's key event for a Qt key press; absent for keys the key-code table lacks.
std::optional<KeyDown> keyDownFromQt(const QKeyEvent& event);

class QtKeyMonitor final : public QObject, public KeyMonitor {
 public:
  std::optional<MonitorToken> addKeyDownMonitor(KeyDownHandler handler) override;
  void removeMonitor(MonitorToken token) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  MonitorToken lastToken_ = 0;
  std::map<MonitorToken, KeyDownHandler> handlers_;
  bool installed_ = false;
};

}  // namespace stillhand::platform
