#include "app/PanelView.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMetaObject>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/PanelWidgets.h"
#include "model/Model.h"
#include "platform/linux/desktop/QtKeyMonitor.h"
#include "updater/Updater.h"

namespace stillhand::app {
namespace {

// The dark look, whatever the desktop's setting.
const QColor kPrimary(255, 255, 255, 217);     // text and the capsule
const QColor kSecondary(255, 255, 255, 140);   // less important text
const QColor kMarks(255, 255, 255, 87);        // ‹ › at 40 % of the text colour
const QColor kErrorRed(255, 69, 58);           // the error line
const QColor kNoticeFill(255, 255, 255, 20);   // white at 8 %
const QColor kDividerLine(255, 255, 255, 46);  // a thin, visible separator on black

constexpr int kHeaderPixels = 18;
constexpr int kBodyPixels = 13;
constexpr int kCaptionPixels = 11;

QPalette darkPalette() {
  QPalette p;
  const QColor text(242, 242, 242);
  const QColor dimmed(120, 120, 124);
  p.setColor(QPalette::Window, Qt::black);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, QColor(28, 28, 30));
  p.setColor(QPalette::AlternateBase, QColor(44, 44, 46));
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::PlaceholderText, dimmed);
  p.setColor(QPalette::Button, QColor(58, 58, 60));
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, kErrorRed);
  p.setColor(QPalette::Light, QColor(84, 84, 88));
  p.setColor(QPalette::Midlight, QColor(70, 70, 74));
  p.setColor(QPalette::Mid, QColor(44, 44, 46));
  p.setColor(QPalette::Dark, QColor(28, 28, 30));
  p.setColor(QPalette::Shadow, Qt::black);
  p.setColor(QPalette::Highlight, QColor(10, 132, 255));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Link, QColor(10, 132, 255));
  p.setColor(QPalette::ToolTipBase, QColor(44, 44, 46));
  p.setColor(QPalette::ToolTipText, text);
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, role, dimmed);
  }
  p.setColor(QPalette::Disabled, QPalette::Button, QColor(40, 40, 42));
  return p;
}

QFont sizedFont(int pixels, QFont::Weight weight) {
  QFont f = QApplication::font();
  f.setPixelSize(pixels);
  f.setWeight(weight);
  return f;
}
QFont headline() {
  return sizedFont(kBodyPixels, QFont::DemiBold);
}
QFont caption() {
  return sizedFont(kCaptionPixels, QFont::Normal);
}

// A fixed text, through the translation lookup; shown as written without a translation.
QString fixed(std::string_view text) {
  return QCoreApplication::translate("PanelView", text.data());
}
// Text from data, shown exactly: a button would take "&" for a mnemonic.
QString verbatimTitle(const std::string& text) {
  return QString::fromStdString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QLabel* label(QWidget* parent, const char* name, const QFont& f, const QColor& colour, bool wrap) {
  auto* l = new QLabel(parent);
  l->setObjectName(name);
  l->setTextFormat(Qt::PlainText);  // data is never markup
  l->setFont(f);
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, colour);
  l->setPalette(p);
  l->setWordWrap(wrap);
  return l;
}

// Rounded dark buttons with room around their titles. Focus shows only when it came by
// keyboard: a click leaves the focus where it was.
constexpr const char* kButtonStyle = R"(
QPushButton {
  color: #f2f2f2; background: #3a3a3c; border: 1px solid #505054; border-radius: 6px;
  padding: 3px 7px;
}
QPushButton:hover { background: #434346; }
QPushButton:pressed { background: #5a5a5e; }
QPushButton:focus { border-color: #0a84ff; }
QPushButton:disabled { color: #7a7a7e; background: #2a2a2c; border-color: #3a3a3c; }
)";

QPushButton* button(QWidget* parent, const char* name) {
  auto* b = new QPushButton(parent);
  b->setObjectName(name);
  b->setAutoDefault(false);
  b->setFocusPolicy(Qt::TabFocus);
  b->setStyleSheet(kButtonStyle);
  return b;
}

}  // namespace

void applyPanelStyle() {
  // One look on every desktop: Fusion draws with the palette it is given.
  QApplication::setStyle(QStringLiteral("Fusion"));
}

PanelView::PanelView(Model& model, Updater& updater, PanelActions actions, QWidget* parent)
    : QWidget(parent), model_(model), updater_(updater), actions_(std::move(actions)) {
  setObjectName("panel");
  setWindowTitle(QStringLiteral("Stillhand"));
  setPalette(darkPalette());
  setAutoFillBackground(true);
  setFont(sizedFont(kBodyPixels, QFont::Normal));
  setFocusPolicy(Qt::ClickFocus);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kInset, kInset, kInset, kInset);
  column->setSpacing(kSpacing);

  // 1. Header: ‹ | › Stillhand
  auto* header = new QWidget(this);
  header->setObjectName("header");
  header->setFont(sizedFont(kHeaderPixels, QFont::DemiBold));
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(0, 0, 0, 0);
  headerRow->setSpacing(8);
  auto* leftMark = label(header, "leftMark", header->font(), kMarks, false);
  leftMark->setText(fixed(text::kLeftMark));
  auto* capsule = new Capsule(QSize(3, 16), header);
  capsule->setObjectName("capsule");
  QPalette capsulePalette = capsule->palette();
  capsulePalette.setColor(QPalette::WindowText, kPrimary);
  capsule->setPalette(capsulePalette);
  auto* rightMark = label(header, "rightMark", header->font(), kMarks, false);
  rightMark->setText(fixed(text::kRightMark));
  auto* name = label(header, "name", headline(), kPrimary, false);
  name->setContentsMargins(4, 0, 0, 0);
  name->setText(fixed(text::kName));
  for (QWidget* w : {static_cast<QWidget*>(leftMark), static_cast<QWidget*>(capsule),
                     static_cast<QWidget*>(rightMark), static_cast<QWidget*>(name)}) {
    headerRow->addWidget(w, 0, Qt::AlignVCenter);
  }
  headerRow->addStretch();
  column->addWidget(header);

  // 2. The switch with its two-line label.
  auto* switchRow = new QWidget(this);
  switchRow->setObjectName("switchRow");
  auto* switchLayout = new QHBoxLayout(switchRow);
  switchLayout->setContentsMargins(0, 0, 0, 0);
  auto* switchLabels = new QVBoxLayout();
  switchLabels->setSpacing(2);
  switchTitle_ = label(switchRow, "switchTitle", headline(), kPrimary, false);
  switchSubtitle_ = label(switchRow, "switchSubtitle", caption(), kSecondary, false);
  switchLabels->addWidget(switchTitle_);
  switchLabels->addWidget(switchSubtitle_);
  switchLayout->addLayout(switchLabels);
  switchLayout->addStretch();
  switch_ = new SwitchButton(switchRow);
  switch_->setObjectName("switch");
  switchLayout->addWidget(switch_, 0, Qt::AlignVCenter);
  column->addWidget(switchRow);
  // The model decides; the switch shows whatever `enabled` is after the next rebuild.
  connect(switch_, &QAbstractButton::clicked, this,
          [this] { model_.setEnabled(!switch_->isOn()); });

  // 3. Shortcut row.
  auto* shortcutRow = new QWidget(this);
  shortcutRow->setObjectName("shortcutRow");
  auto* shortcutLayout = new QHBoxLayout(shortcutRow);
  shortcutLayout->setContentsMargins(0, 0, 0, 0);
  auto* shortcutLabel =
      label(shortcutRow, "shortcutLabel", sizedFont(kBodyPixels, QFont::Normal), kSecondary, false);
  shortcutLabel->setText(fixed(text::kShortcut));
  shortcutLayout->addWidget(shortcutLabel);
  shortcutLayout->addStretch();
  shortcutButton_ = button(shortcutRow, "shortcutButton");
  shortcutLayout->addWidget(shortcutButton_);
  column->addWidget(shortcutRow);
  connect(shortcutButton_, &QPushButton::clicked, this, [this] {
    if (model_.recording()) {
      model_.cancelRecording();
    } else {
      model_.startRecording();
    }
  });

  // 4. Error line.
  error_ = label(this, "error", caption(), kErrorRed, true);
  column->addWidget(error_);

  // 5. Update button: installs the release it names.
  update_ = button(this, "update");
  column->addWidget(update_, 0, Qt::AlignLeft);
  connect(update_, &QPushButton::clicked, this, [this] {
    if (shownUpdate_) updater_.install(*shownUpdate_);
  });

  // 6. Message line.
  message_ = label(this, "message", caption(), kSecondary, true);
  column->addWidget(message_);

  // 7. Permission notice on its rounded backdrop.
  notice_ = new RoundedBox(8, kNoticeFill, this);
  notice_->setObjectName("notice");
  auto* noticeLayout = new QVBoxLayout(notice_);
  noticeLayout->setContentsMargins(8, 8, 8, 8);
  noticeLayout->setSpacing(6);
  auto* noticeText = label(notice_, "noticeText", caption(), kPrimary, true);
  noticeText->setText(fixed(text::kNotice));
  noticeLayout->addWidget(noticeText);
  auto* settings = button(notice_, "settings");
  settings->setText(fixed(text::kSettings));
  noticeLayout->addWidget(settings, 0, Qt::AlignLeft);
  column->addWidget(notice_);
  connect(settings, &QPushButton::clicked, this, [this] {
    if (actions_.openHelp) actions_.openHelp();
  });

  // 8. Divider.
  auto* divider = new Divider(kDividerLine, this);
  divider->setObjectName("divider");
  column->addWidget(divider);

  // 9. Check button.
  check_ = button(this, "check");
  column->addWidget(check_, 0, Qt::AlignLeft);
  connect(check_, &QPushButton::clicked, this, [this] { updater_.check(); });

  // 10. Quit button, also on the desktop's quit key (Ctrl+Q).
  quit_ = button(this, "quit");
  quit_->setText(fixed(text::kQuit));
  column->addWidget(quit_, 0, Qt::AlignLeft);
  connect(quit_, &QPushButton::clicked, this, [this] {
    if (actions_.quit) actions_.quit();
  });

  modelSubscription_ = model_.subscribe([this] { scheduleRebuild(); });
  updaterSubscription_ = updater_.subscribe([this] { scheduleRebuild(); });
  rebuild();
}

PanelView::~PanelView() = default;

void PanelView::scheduleRebuild() {
  if (rebuildDue_) return;
  rebuildDue_ = true;
  QMetaObject::invokeMethod(
      this, [this] { flush(); }, Qt::QueuedConnection);
}

void PanelView::flush() {
  if (rebuildDue_) rebuild();
}

void PanelView::rebuild() {
  rebuildDue_ = false;
  const PanelContent c = panelContent(PanelInputs::from(model_, updater_));

  switch_->setOn(c.switchOn);
  switch_->setAccessibleName(fixed(c.switchTitle));
  switchTitle_->setText(fixed(c.switchTitle));
  switchSubtitle_->setText(fixed(c.switchSubtitle));

  shortcutButton_->setText(verbatimTitle(c.shortcutTitle));

  error_->setText(c.error ? QString::fromStdString(*c.error) : QString());
  error_->setVisible(c.error.has_value());

  shownUpdate_ = c.update;
  if (c.update) {
    update_->setText(c.updateBusy ? fixed(text::kUpdating)
                                  : fixed(text::kUpdateTo).arg(verbatimTitle(c.update->version)));
  }
  update_->setEnabled(!c.updateBusy);
  update_->setVisible(c.update.has_value());

  message_->setText(c.message ? QString::fromStdString(*c.message) : QString());
  message_->setVisible(c.message.has_value());

  notice_->setVisible(c.permissionNotice);

  check_->setText(fixed(c.checkTitle));
  check_->setEnabled(c.checkEnabled);

  // While recording, the quit key is a key like any other and may become the shortcut.
  // Ctrl+Q itself rather than the style's Quit binding, which some platforms leave empty.
  const QKeySequence quitKey =
      c.quitKeyActive ? QKeySequence(Qt::CTRL | Qt::Key_Q) : QKeySequence();
  if (quit_->shortcut() != quitKey) quit_->setShortcut(quitKey);

  fitHeight();
}

void PanelView::fitHeight() {
  QLayout* column = layout();
  column->activate();
  const int height = column->hasHeightForWidth() ? column->totalHeightForWidth(kWidth)
                                                 : column->totalSizeHint().height();
  if (size() == QSize(kWidth, height) && minimumSize() == maximumSize()) return;
  setFixedSize(kWidth, height);
  if (resized_) resized_();
}

void PanelView::endRecording() {
  if (model_.recording()) model_.cancelRecording();
}

bool PanelView::event(QEvent* event) {
  // Keys reach the recorder only while the panel has the focus; once it goes, the
  // recording ends as if cancelled.
  if (event->type() == QEvent::WindowDeactivate) endRecording();
  return QWidget::event(event);
}

void PanelView::showEvent(QShowEvent* event) {
  model_.refreshPermission();
  rebuild();  // at the size and with the notice of this moment, before it is drawn
  setFocus(Qt::PopupFocusReason);
  QWidget::showEvent(event);
}

void PanelView::hideEvent(QHideEvent* event) {
  endRecording();
  QWidget::hideEvent(event);
}

void PanelView::keyPressEvent(QKeyEvent* event) {
  // On X11 the open panel holds the keyboard, so the desktop never sees the global shortcut
  // as such; it arrives here instead and does what the hot key would. While recording, the
  // key monitor has taken every key before this point.
  const auto& shortcut = model_.shortcut();
  if (!event->isAutoRepeat() && !model_.recording() && shortcut && !model_.error()) {
    const auto key = platform::keyDownFromQt(*event);
    if (key && pressesShortcut(*key, *shortcut)) {
      model_.setEnabled(!model_.enabled());
      return;
    }
  }
  QWidget::keyPressEvent(event);
}

}  // namespace stillhand::app
