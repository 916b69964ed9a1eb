/*
 * Turns Qt's application state changes into a call to each subscribed handler when the application
 * stops being active. The QGuiApplication must exist before the object is constructed, since the
 * connection is made only there.
 */
#include "platform/linux/desktop/QtAppActivity.h"

#include <QApplication>
#include <QGuiApplication>

namespace stillhand::platform {

QtAppActivity::QtAppActivity() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (app == nullptr) return;
  active_ = QGuiApplication::applicationState() == Qt::ApplicationActive;
  QObject::connect(app, &QGuiApplication::applicationStateChanged, app,
                   [this](Qt::ApplicationState state) {
                     const bool wasActive = active_;
                     active_ = state == Qt::ApplicationActive;
                     // Only the step out of active counts: active to inactive runs the handlers,
                     // inactive to hidden does not.
                     if (!wasActive || active_) return;
                     const auto handlers = handlers_;  // a handler may subscribe another
                     for (const auto& handler : handlers)
                       handler();
                   });
}

void QtAppActivity::beep() {
  QApplication::beep();
}

void QtAppActivity::onResignActive(std::function<void()> handler) {
  handlers_.push_back(std::move(handler));
}

}  // namespace stillhand::platform
