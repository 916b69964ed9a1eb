// The program on the desktop: the tray icon, a padlock that follows `enabled`, the panel a
// click on it opens under it (or closes), and its menu: the switch, start at login, quit.
// Where no tray exists, the panel opens as a small window instead, and a change of blocking
// made from elsewhere shows as a desktop notification. Started at login, it waits for a
// tray rather than open that window.
#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QRect>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/PanelView.h"
#include "model/Observable.h"
#include "platform/linux/desktop/Notifier.h"
#include "platform/linux/desktop/TrayWatcher.h"

namespace stillhand {
class Model;
class Updater;
}  // namespace stillhand

namespace stillhand::app {

class StillhandApp final : public QObject {
 public:
  // Both are asked for on first use. The model is built once the icon is up (blocking is
  // off at start, so the open padlock needs no model), or at once when a call needs it.
  // The shared updater is made when the panel is first built.
  StillhandApp(std::function<Model&()> model, std::function<Updater&()> updater,
               PanelActions actions);
  ~StillhandApp() override;

  // Shows the icon, then builds the model; without a tray, opens the panel as a window,
  // unless started at login: then it waits for a tray to turn up.
  void start(bool atLogin = false);

  // The shared model, built on the first call.
  Model& model();

  void togglePanel();
  // Opens the panel (under the icon with a tray, as a window without), or raises it.
  void showPanel();
  void hidePanel();
  bool panelVisible() const;

  // One line: "on", "off" or "waiting for input access".
  std::string status();

  // Whether a tray icon is shown now.
  bool trayShown() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The longest the start-up waits for the icon to be drawn.
  static constexpr int kSettleDelay = 250;
  // How long a login start gives a StatusNotifierItem host to follow an XEmbed tray.
  static constexpr int kHostGraceMs = 3000;

  void finishStart();
  // A tray has turned up (or was there at a login start): the icon, once it is clear which
  // kind of tray it will talk to.
  void trayAppeared();
  void showTray();
  void modelChanged();
  void updateIcon();
  void updateMenu();
  // Shows a change of blocking as a notification where neither icon nor panel shows it.
  void tellChange();
  // Writes the shortcut's error to stderr when it changes.
  void logShortcutError();
  void setStartAtLogin(bool on);
  void activated(QSystemTrayIcon::ActivationReason reason);
  PanelView& panel();
  void place();

  std::function<Model&()> makeModel_;
  Model* model_ = nullptr;
  std::function<Updater&()> updater_;
  PanelActions actions_;
  // Made once a tray is there, or at start when started by hand: Qt decides at its
  // making which kind of tray it talks to.
  std::unique_ptr<QSystemTrayIcon> tray_;
  QMenu menu_;
  QAction* blockAction_ = nullptr;
  QAction* loginAction_ = nullptr;
  platform::TrayWatcher trayWatcher_;
  QTimer hostGrace_;  // running while an XEmbed tray waits for a host to follow
  platform::Notifier notifier_;
  std::optional<bool> shownEnabled_;  // what the user was last shown of `enabled`
  struct IconState {
    bool locked = false;
    QString themeName;  // empty for our own drawing
    bool operator==(const IconState&) const = default;
  };
  std::optional<IconState> iconState_;
  bool iconUpdateDue_ = false;
  std::optional<std::string> loggedError_;  // the shortcut's error as last logged
  bool started_ = false;
  bool atLogin_ = false;
  std::unique_ptr<PanelView> panel_;
  bool asPopup_ = false;
  QRect anchor_;
  ObservableObject::Subscription subscription_;
};

}  // namespace stillhand::app
