// The panel: one narrow column that shows whether blocking is on and switches it, shows and
// re-records the global shortcut, shows the last error, offers a newer release and the
// update check's outcome, explains missing input access, and quits.
//
// It keeps no state of its own. Every notification of the model or the updater schedules
// one rebuild on the next turn of the event loop (notifications come before the value is
// stored, and several often come together), and the rebuild sets every piece from the
// values of that moment. Its controls only call the model, the updater or `actions`.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>

#include "app/PanelContent.h"
#include "model/Observable.h"

class QLabel;
class QPushButton;

namespace stillhand {
class Model;
class Updater;
}  // namespace stillhand

namespace stillhand::app {

class SwitchButton;

// The widget style the panel's dark palette is made for; the app sets it at start.
void applyPanelStyle();

struct PanelActions {
  std::function<void()> openHelp;  // the settings button
  std::function<void()> quit;      // the quit button and the quit key
};

class PanelView final : public QWidget {
 public:
  static constexpr int kWidth = 280;
  static constexpr int kInset = 16;
  static constexpr int kSpacing = 14;

  PanelView(Model& model, Updater& updater, PanelActions actions, QWidget* parent = nullptr);
  ~PanelView() override;

  // Called after a rebuild that changed the panel's height, so the owner can keep it on
  // screen.
  void setResizeHandler(std::function<void()> handler) { resized_ = std::move(handler); }
  // Runs the rebuild that is due, if any, at once.
  void flush();

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void scheduleRebuild();
  void rebuild();
  void fitHeight();
  void endRecording();

  Model& model_;
  Updater& updater_;
  PanelActions actions_;
  std::function<void()> resized_;
  bool rebuildDue_ = false;
  // The release the update button names, as of the last rebuild.
  std::optional<Update> shownUpdate_;

  SwitchButton* switch_ = nullptr;
  QLabel* switchTitle_ = nullptr;
  QLabel* switchSubtitle_ = nullptr;
  QPushButton* shortcutButton_ = nullptr;
  QLabel* error_ = nullptr;
  QPushButton* update_ = nullptr;
  QLabel* message_ = nullptr;
  QWidget* notice_ = nullptr;
  QPushButton* check_ = nullptr;
  QPushButton* quit_ = nullptr;

  ObservableObject::Subscription modelSubscription_;
  ObservableObject::Subscription updaterSubscription_;
};

}  // namespace stillhand::app
