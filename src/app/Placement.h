// Where the panel opens: under the tray icon, centred on it, and wholly on the screen.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace stillhand::app {

// Space between the icon and the panel.
inline constexpr int kPanelGap = 4;

// The top-left corner for a panel of `panel` size hanging from `anchor` (the icon, or a
// point where it was clicked) on a screen whose usable area is `screen`. Below the
// anchor when it fits there, above it when only that fits (a panel at the bottom of the
// screen), and moved inside the screen whatever happens; a panel taller than the screen
// keeps its top edge visible.
QPoint panelPosition(const QRect& anchor, const QSize& panel, const QRect& screen);

}  // namespace stillhand::app
