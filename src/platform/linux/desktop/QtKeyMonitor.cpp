#include "platform/linux/desktop/QtKeyMonitor.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <vector>

#include "shortcut/KeyCodes.h"

namespace stillhand::platform {

std::optional<KeyDown> keyDownFromQt(const QKeyEvent& event) {
  // X11 and Wayland both give the X keycode, that is the kernel's code plus 8.
  const quint32 native = event.nativeScanCode();
  if (native < kX11KeycodeOffset) return std::nullopt;
  const auto keyCode = keyCodeFromEvdev(native - kX11KeycodeOffset);
  if (!keyCode) return std::nullopt;
  std::uint32_t flags = 0;
  const Qt::KeyboardModifiers modifiers = event.modifiers();
  if (modifiers & Qt::ControlModifier) flags |= kEventFlagControl;
  if (modifiers & Qt::AltModifier) flags |= kEventFlagOption;
  if (modifiers & Qt::ShiftModifier) flags |= kEventFlagShift;
  if (modifiers & Qt::MetaModifier) flags |= kEventFlagCommand;  // Super
  return KeyDown{*keyCode, flags};
}

std::optional<MonitorToken> QtKeyMonitor::addKeyDownMonitor(KeyDownHandler handler) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return std::nullopt;
  if (!installed_) {
    app->installEventFilter(this);
    installed_ = true;
  }
  handlers_[++lastToken_] = std::move(handler);
  return lastToken_;
}

void QtKeyMonitor::removeMonitor(MonitorToken token) {
  handlers_.erase(token);
}

bool QtKeyMonitor::eventFilter(QObject* watched, QEvent* event) {
  // A key press travels on from the window to the focus widget and its parents; the window
  // sees it first and once.
  if (event->type() != QEvent::KeyPress || handlers_.empty() || !watched->isWindowType()) {
    return false;
  }
  const auto key = keyDownFromQt(*static_cast<QKeyEvent*>(event));
  if (!key) return false;
  // Copies: a handler may remove its own monitor while it runs.
  const std::vector<std::pair<MonitorToken, KeyDownHandler>> current(handlers_.begin(),
                                                                     handlers_.end());
  for (const auto& [token, handler] : current) {
    if (!handlers_.contains(token)) continue;
    if (!handler(*key)) return true;  // dropped
  }
  return false;
}

}  // namespace stillhand::platform
