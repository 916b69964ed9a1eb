// The alert sound and the resign-active notice on Qt: the application leaving
// Qt::ApplicationActive.
#pragma once

#include <QObject>
#include <vector>

#include "platform/AppActivity.h"

namespace stillhand::platform {

class QtAppActivity final : public AppActivity {
 public:
  QtAppActivity();
  void beep() override;
  void onResignActive(std::function<void()> handler) override;

 private:
  std::vector<std::function<void()>> handlers_;
  bool active_ = false;
};

}  // namespace stillhand::platform
