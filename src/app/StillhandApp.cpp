#include "app/StillhandApp.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/Autostart.h"
#include "app/CommandLine.h"
#include "app/FreeMemory.h"
#include "app/IconInstall.h"
#include "app/Padlock.h"
#include "app/PanelContent.h"
#include "app/Placement.h"
#include "model/Model.h"
#include "platform/RunningApp.h"

namespace stillhand::app {

StillhandApp::StillhandApp(std::function<Model&()> model, std::function<Updater&()> updater,
                           PanelActions actions)
    : makeModel_(std::move(model)), updater_(std::move(updater)), actions_(std::move(actions)) {
  blockAction_ = menu_.addAction(QStringLiteral("Block Sideways Swipes"));
  blockAction_->setCheckable(true);
  connect(blockAction_, &QAction::triggered, this,
          [this](bool on) { this->model().setEnabled(on); });
  loginAction_ = menu_.addAction(QStringLiteral("Start at Login"));
  loginAction_->setCheckable(true);
  connect(loginAction_, &QAction::triggered, this, [this](bool on) { setStartAtLogin(on); });
  menu_.addSeparator();
  QAction* quit = menu_.addAction(
      QString::fromUtf8(text::kQuit.data(), static_cast<qsizetype>(text::kQuit.size())));
  connect(quit, &QAction::triggered, this, [this] {
    if (actions_.quit) actions_.quit();
  });
  // Read each time it opens: the entry may have been changed by hand meanwhile.
  connect(&menu_, &QMenu::aboutToShow, this, [this] { updateMenu(); });
  trayWatcher_.onAppeared = [this] { trayAppeared(); };
  hostGrace_.setSingleShot(true);
  hostGrace_.setInterval(kHostGraceMs);
  connect(&hostGrace_, &QTimer::timeout, this, [this] {
    if (!tray_) showTray();
  });
}

namespace {

std::filesystem::path autostartEntry() {
  return autostartEntryPath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

// A bundle's icons where notifications and the desktop look them up by name; a package has
// put them in the system's theme already.
void installIconsOfBundle() {
  const auto bundle = platform::runningApp().bundlePath();
  const auto hicolor = userHicolorPath(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  std::string error;
  if (bundle && !hicolor.empty() && !installBundleIcons(*bundle, hicolor, error)) {
    std::fprintf(stderr, "stillhand: icons: %s\n", error.c_str());
  }
}

std::string thisExecutable() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

}  // namespace

void StillhandApp::trayAppeared() {
  if (tray_) return;
  // Qt makes the icon a StatusNotifierItem or an XEmbed icon once for the whole run, by
  // whether a StatusNotifierItem host is there when the first icon is made. A panel that
  // offers both (xfce4-panel) may take the XEmbed selection a moment before its host
  // registers, so an XEmbed tray alone gets a moment's grace for a host to follow; the
  // host's registration ends it at once.
  if (!trayWatcher_.statusNotifierHost()) {
    if (!hostGrace_.isActive()) hostGrace_.start();
    return;
  }
  hostGrace_.stop();
  showTray();
}

void StillhandApp::showTray() {
  tray_ = std::make_unique<QSystemTrayIcon>();
  connect(tray_.get(), &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) { activated(reason); });
  tray_->setContextMenu(&menu_);
  // Our own open padlock for a start; the icon theme is looked up once the icon is up.
  tray_->setIcon(ownPadlockIcon(false));
  iconState_ = IconState{false, QString()};
  if (started_) updateIcon();
  // Shown even without a tray: Qt docks the icon when a tray turns up later.
  tray_->show();
}

bool StillhandApp::trayShown() const {
  return tray_ && tray_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void StillhandApp::updateMenu() {
  blockAction_->setChecked(model_ && model_->enabled());
  loginAction_->setChecked(autostartEnabled(autostartEntry()));
}

void StillhandApp::setStartAtLogin(bool on) {
  const std::filesystem::path entry = autostartEntry();
  std::string error;
  const bool done = entry.empty() ? (error = "no home folder", false)
                    : on          ? writeAutostart(entry, thisExecutable(), error)
                                  : removeAutostart(entry, error);
  if (!done) std::fprintf(stderr, "stillhand: start at login: %s\n", error.c_str());
  updateMenu();
}

StillhandApp::~StillhandApp() = default;

void StillhandApp::start(bool atLogin) {
  atLogin_ = atLogin;
  // A copy started at login waits for the tray host, which often comes seconds later.
  if (!atLogin_) {
    showTray();
  } else if (trayWatcher_.present()) {
    trayAppeared();
  }
  // An entry that names a copy that has since moved starts this one instead.
  if (const auto entry = autostartEntry(); !entry.empty()) followMovedCopy(entry, thisExecutable());
  installIconsOfBundle();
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
  if (!atLogin_ && !trayShown()) showPanel();
  // What starting took and let go of: the X connection's setup, the bus's introductions,
  // files read once.
  releaseFreedMemorySoon();
}

Model& StillhandApp::model() {
  if (!model_) {
    model_ = &makeModel_();
    subscription_ = model_->subscribe([this] { modelChanged(); });
    shownEnabled_ = model_->enabled();
    updateIcon();
    logShortcutError();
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
        updateMenu();
        tellChange();
        logShortcutError();
      },
      Qt::QueuedConnection);
}

void StillhandApp::tellChange() {
  const bool enabled = model_ && model_->enabled();
  const bool changed = shownEnabled_ && *shownEnabled_ != enabled;
  shownEnabled_ = enabled;
  // The icon says it where there is one, and the panel where the user works in it.
  if (!changed || trayShown() || (panel_ && panel_->isActiveWindow())) return;
  const std::string_view text = enabled ? text::kOnSubtitle : text::kOffSubtitle;
  notifier_.show(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                 padlockIconName(enabled));
}

void StillhandApp::logShortcutError() {
  // The panel shows it; the log keeps it for whoever starts us from a terminal or a script.
  std::optional<std::string> error = model_ ? model_->error() : std::nullopt;
  if (error == loggedError_) return;
  loggedError_ = std::move(error);
  if (loggedError_) std::fprintf(stderr, "stillhand: shortcut: %s\n", loggedError_->c_str());
}

void StillhandApp::updateIcon() {
  // Blocking is off until the model says otherwise; it is off at every start.
  const bool locked = model_ && model_->enabled();
  QIcon icon = padlockIcon(locked);
  // Drawn again only when the padlock or its theme changed.
  const IconState state{locked, icon.name()};
  if (state == iconState_) return;
  iconState_ = state;
  if (tray_) tray_->setIcon(icon);
}

void StillhandApp::activated(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::Trigger:
      togglePanel();
      return;
    case QSystemTrayIcon::Context:      // the menu opens by itself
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
  const bool popup = trayShown();
  if (!view.isVisible() && popup != asPopup_) {
    asPopup_ = popup;
    // A popup closes when clicked outside; a click on the icon then only closes it rather
    // than opening it again at once.
    view.setWindowFlags(popup ? Qt::Popup | Qt::FramelessWindowHint : Qt::Window);
    view.setAttribute(Qt::WA_NoMouseReplay, popup);
  }
  if (popup) {
    const QRect icon = tray_->geometry();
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
