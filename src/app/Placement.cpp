#include "app/Placement.h"

#include <algorithm>

namespace stillhand::app {

QPoint panelPosition(const QRect& anchor, const QSize& panel, const QRect& screen) {
  int x = anchor.left() + (anchor.width() - panel.width()) / 2;
  const int below = anchor.bottom() + 1 + kPanelGap;
  const int above = anchor.top() - kPanelGap - panel.height();
  int y = below;
  if (below + panel.height() > screen.bottom() + 1 && above >= screen.top()) y = above;
  // Right and bottom edges first, so that a panel bigger than the screen keeps its
  // top-left corner on it.
  x = std::max(std::min(x, screen.right() + 1 - panel.width()), screen.left());
  y = std::max(std::min(y, screen.bottom() + 1 - panel.height()), screen.top());
  return {x, y};
}

}  // namespace stillhand::app
