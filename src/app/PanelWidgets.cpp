/*
 * Small hand-painted widgets for the panel: an on/off switch, a capsule, a rounded backdrop and a
 * divider line. Each draws itself in its paintEvent from its current size and the colours it holds
 * or takes from the palette. The switch only displays the state given through setOn; a click emits
 * the button's signal and leaves that state alone.
 */
#include "app/PanelWidgets.h"

#include <QPainter>
#include <QPainterPath>

namespace stillhand::app {

namespace {
constexpr QSize kSwitchSize{38, 22};
constexpr int kKnobInset = 2;
const QColor kTrackOn(10, 132, 255);
const QColor kTrackOff(72, 72, 76);
const QColor kFocusRing(100, 170, 255);
}  // namespace

SwitchButton::SwitchButton(QWidget* parent) : QAbstractButton(parent) {
  // Not checkable, so Qt keeps no second on/off state that could drift from on_.
  setCheckable(false);
  setFocusPolicy(Qt::TabFocus);  // a click leaves the focus (and the recorder's keys) alone
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SwitchButton::setOn(bool on) {
  if (on_ == on) return;
  on_ = on;
  update();
}

QSize SwitchButton::sizeHint() const {
  return kSwitchSize;
}

void SwitchButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Centres the track when the widget is larger than its hint: at a width of 58 it starts at (58 -
  // 38) / 2 = 10.
  const QRectF track = QRectF(QPointF(0, 0), QSizeF(kSwitchSize))
                           .translated((width() - kSwitchSize.width()) / 2.0,
                                       (height() - kSwitchSize.height()) / 2.0);
  const qreal radius = track.height() / 2;
  QColor fill = on_ ? kTrackOn : kTrackOff;
  if (isDown()) fill = fill.lighter(125);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(track, radius, radius);
  if (hasFocus()) {
    painter.setPen(QPen(kFocusRing, 1.5));
    painter.setBrush(Qt::NoBrush);
    // The ring runs 1.5 outside the track, and its radius grows by the same amount to keep the
    // curves parallel.
    painter.drawRoundedRect(track.adjusted(-1.5, -1.5, 1.5, 1.5), radius + 1.5, radius + 1.5);
    painter.setPen(Qt::NoPen);
  }
  const qreal knob = track.height() - 2 * kKnobInset;
  // The knob is 22 - 2 * 2 = 18 across. With the track starting at 0, it sits at x = 2 when off
  // and at 38 - 2 - 18 = 18 when on.
  const qreal x = on_ ? track.right() - kKnobInset - knob : track.left() + kKnobInset;
  painter.setBrush(QColor(255, 255, 255));
  painter.drawEllipse(QRectF(x, track.top() + kKnobInset, knob, knob));
}

Capsule::Capsule(QSize size, QWidget* parent) : QWidget(parent) {
  setFixedSize(size);
}

void Capsule::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(palette().color(QPalette::WindowText));
  // Half the width rounds the short ends fully as long as the capsule is taller than wide; 3 by 16
  // gives a radius of 1.5.
  const qreal radius = width() / 2.0;
  painter.drawRoundedRect(QRectF(rect()), radius, radius);
}

RoundedBox::RoundedBox(qreal radius, QColor fill, QWidget* parent)
    : QWidget(parent), radius_(radius), fill_(fill) {}

void RoundedBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill_);
  painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
}

Divider::Divider(QColor colour, QWidget* parent) : QWidget(parent), colour_(colour) {
  setFixedHeight(1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), colour_);
}

}  // namespace stillhand::app
