// The program on the desktop: the tray icon, a padlock that follows `enabled`, and the
// panel it opens. A click on the icon opens the panel under it or closes it. Where no
// tray exists, the panel opens as a small window instead.
#pragma once

#include <QObject>
#include <QRect>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/PanelView.h"
#include "model/Observable.h"

namespace stillhand {
class Model;
class Updater;
}  // namespace stillhand

namespace stillhand::app {

class StillhandApp final : public QObject {
 public:
  // `updater` is asked for the first time when the panel is first built: the shared
  // updater is made on first use.
  StillhandApp(Model& model, std::function<Updater&()> updater, PanelActions actions);
  ~StillhandApp() override;

  // Shows the icon; without a tray, opens the panel as a window.
  void start();

  void togglePanel();
  // Opens the panel (under the icon with a tray, as a window without), or raises it.
  void showPanel();
  void hidePanel();
  bool panelVisible() const;

  // One line: "on", "off" or "waiting for input access".
  std::string status() const;

 private:
  void modelChanged();
  void updateIcon();
  void activated(QSystemTrayIcon::ActivationReason reason);
  PanelView& panel();
  void place();

  Model& model_;
  std::function<Updater&()> updater_;
  PanelActions actions_;
  QSystemTrayIcon tray_;
  std::optional<bool> iconLocked_;
  bool iconUpdateDue_ = false;
  std::unique_ptr<PanelView> panel_;
  bool asPopup_ = false;
  QRect anchor_;
  ObservableObject::Subscription subscription_;
};

}  // namespace stillhand::app
