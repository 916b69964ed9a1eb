#include "app/StillhandApp.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "app/CommandLine.h"
#include "app/Padlock.h"
#include "app/Placement.h"
#include "model/Model.h"

namespace stillhand::app {

StillhandApp::StillhandApp(std::function<Model&()> model, std::function<Updater&()> updater,
                           PanelActions actions)
    : makeModel_(std::move(model)), updater_(std::move(updater)), actions_(std::move(actions)) {
  connect(&tray_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) { activated(reason); });
  // Our own open padlock for a start; the icon theme is looked up once the icon is up.
  tray_.setIcon(QIcon(kUnlockedFallback));
  iconState_ = IconState{false, QString()};
}

StillhandApp::~StillhandApp() = default;

void StillhandApp::start(bool atLogin) {
  atLogin_ = atLogin;
  // Shown even without a tray: Qt docks the icon when a tray turns up later.
  tray_.show();
  // The rest is not needed to draw the open padlock, so it waits until the icon has been
  // drawn, or until a moment has passed (a tray that draws icons itself, or none at all).
  QCoreApplication::instance()->installEventFilter(this);
  QTimer::singleShot(kSettleDelay, this, [this] { finishStart(); });
}

bool StillhandApp::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Paint && watched->isWidgetType() &&
      static_cast<QWidget*>(watched)->isWindow()) {
    // Once this paint is done.
    QMetaObject::invokeMethod(
        this, [this] { finishStart(); }, Qt::QueuedConnection);
  }
  return false;
}

void StillhandApp::finishStart() {
  if (started_) return;
  started_ = true;
  QCoreApplication::instance()->removeEventFilter(this);
  updateIcon();  // the icon theme's padlock, where it has one
  model();
  if (!atLogin_ && !QSystemTrayIcon::isSystemTrayAvailable()) showPanel();
}

Model& StillhandApp::model() {
  if (!model_) {
    model_ = &makeModel_();
    subscription_ = model_->subscribe([this] { modelChanged(); });
    updateIcon();
  }
  return *model_;
}

void StillhandApp::modelChanged() {
  // Told before the value changes; look once the current job is done.
  if (iconUpdateDue_) return;
  iconUpdateDue_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        iconUpdateDue_ = false;
        updateIcon();
      },
      Qt::QueuedConnection);
}

void StillhandApp::updateIcon() {
  // Blocking is off until the model says otherwise; it is off at every start.
  const bool locked = model_ && model_->enabled();
  QIcon icon = padlockIcon(locked);
  // Drawn again only when the padlock or its theme changed.
  const IconState state{locked, icon.name()};
  if (state == iconState_) return;
  iconState_ = state;
  tray_.setIcon(icon);
}

void StillhandApp::activated(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::Trigger:
    case QSystemTrayIcon::Context:
      togglePanel();
      return;
    case QSystemTrayIcon::DoubleClick:  // its first click already toggled
    case QSystemTrayIcon::MiddleClick:
    case QSystemTrayIcon::Unknown:
      return;
  }
}

PanelView& StillhandApp::panel() {
  if (!panel_) {
    panel_ = std::make_unique<PanelView>(model(), updater_(), actions_);
    panel_->setResizeHandler([this] {
      if (panel_ && panel_->isVisible()) place();
    });
  }
  return *panel_;
}

bool StillhandApp::panelVisible() const {
  return panel_ && panel_->isVisible();
}

void StillhandApp::togglePanel() {
  if (panelVisible()) {
    hidePanel();
  } else {
    showPanel();
  }
}

void StillhandApp::showPanel() {
  PanelView& view = panel();
  const bool popup = QSystemTrayIcon::isSystemTrayAvailable();
  if (!view.isVisible() && popup != asPopup_) {
    asPopup_ = popup;
    // A popup closes when clicked outside; a click on the icon then only closes it rather
    // than opening it again at once.
    view.setWindowFlags(popup ? Qt::Popup | Qt::FramelessWindowHint : Qt::Window);
    view.setAttribute(Qt::WA_NoMouseReplay, popup);
  }
  if (popup) {
    const QRect icon = tray_.geometry();
    anchor_ = icon.isValid() ? icon : QRect(QCursor::pos(), QSize(1, 1));
  } else if (!view.isVisible()) {
    anchor_ = QRect();
  }
  if (!view.isVisible()) {
    view.flush();
    place();
    view.show();
  }
  view.raise();
  view.activateWindow();
}

void StillhandApp::hidePanel() {
  if (panel_) panel_->hide();
}

void StillhandApp::place() {
  PanelView& view = *panel_;
  if (anchor_.isNull()) {
    // A window of its own: the middle of the screen, once.
    if (view.isVisible()) return;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    view.move(area.center() - QPoint(view.width() / 2, view.height() / 2));
    return;
  }
  const QScreen* screen = QGuiApplication::screenAt(anchor_.center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  view.move(panelPosition(anchor_, view.size(), screen->availableGeometry()));
}

std::string StillhandApp::status() {
  return std::string(statusText(model().blockingState()));
}

}  // namespace stillhand::app
