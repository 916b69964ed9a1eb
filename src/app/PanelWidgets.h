// The panel's drawn pieces: the on/off switch, the capsule between the header marks, the
// notice's rounded backdrop and the divider.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

namespace stillhand::app {

// An on/off switch that only shows a position. A click asks for the other position (the
// owner reads `isOn()` and acts); the switch never moves by itself, so a refused switch-on
// stays off.
class SwitchButton final : public QAbstractButton {
 public:
  explicit SwitchButton(QWidget* parent = nullptr);
  bool isOn() const { return on_; }
  void setOn(bool on);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool on_ = false;
};

// A filled bar with round ends, in the text colour.
class Capsule final : public QWidget {
 public:
  Capsule(QSize size, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A rounded rectangle filled with one colour behind the widget's children.
class RoundedBox final : public QWidget {
 public:
  RoundedBox(qreal radius, QColor fill, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  qreal radius_;
  QColor fill_;
};

// A thin line across the column.
class Divider final : public QWidget {
 public:
  explicit Divider(QColor colour, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor colour_;
};

}  // namespace stillhand::app
