// The panel over a model and an updater on fakes, drawn on Qt's offscreen platform: in each
// state it shows exactly the rows it should, in order, with their texts, 14 px apart inside
// a 16 px inset, 280 px wide; and its controls do what they say. Each state is saved as a
// PNG under $STILLHAND_ARTEFACT_DIR for a person to look at.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <functional>
#include <memory>

#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

#include "app/PanelView.h"
#include "app/PanelWidgets.h"
#include "model/Model.h"
#include "platform/fake/FakeAppActivity.h"
#include "platform/fake/FakeEventTap.h"
#include "platform/fake/FakeHotKeys.h"
#include "platform/fake/FakeHttpClient.h"
#include "platform/fake/FakeInputAccess.h"
#include "platform/fake/FakeKeyValueStore.h"
#include "platform/fake/FakeKeyboardLayout.h"
#include "platform/fake/FakeProcesses.h"
#include "platform/fake/FakeRunningApp.h"
#include "platform/fake/ManualMainQueue.h"
#include "platform/linux/desktop/QtKeyMonitor.h"
#include "updater/Updater.h"

namespace stillhand::app {
namespace {

namespace fake = platform::fake;

// Drives the real Model, Updater and PanelView through fake platform services. The fixture owns
// the fakes, builds the three objects in make() and reads the panel back as rows of widget name
// and texts. A test sets the fakes, calls make(), acts on the panel or the model, and then lets
// settle() run the main queue and the Qt loop so that the panel catches up. The state table takes
// this path once per state with a new fixture; the other tests look at timing, focus, keys and
// buttons.
const std::string kFeed = "https://example.org/site/version.json";
// Any 32 bytes make a key the updater accepts; nothing here gets as far as checking.
const std::string kKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
// With the two padding signs that feed() adds, this makes 88 base64 characters, the length of 64
// encoded bytes.
const std::string kSignature(86, 'A');

// The version goes in twice, as the field and in the download name: feed("2.0") offers a zip named
// Stillhand-2.0.zip.
std::string feed(const std::string& version) {
  return R"({"version":")" + version + R"(","zip":"https://example.org/Stillhand-)" + version +
         R"(.zip","signature":")" + kSignature + R"(=="})";
}

// What a person sees of one row of the column.
struct Row {
  // The widget's objectName, which is also what child() looks up.
  std::string name;
  std::vector<std::string> texts;
};

bool operator==(const Row& a, const Row& b) {
  return a.name == b.name && a.texts == b.texts;
}
// GoogleTest finds this by argument type and uses it when a comparison of rows fails; without it
// the message would show raw bytes.
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name << " {";
  for (const auto& t : row.texts)
    *out << " \"" << t << "\"";
  *out << " }";
}

// Takes the widget's own text first, then those of its descendants. Visibility is asked relative
// to the widget, so this works even while the panel is hidden. Widgets that are neither labels nor
// push buttons add nothing, which is why the divider's row has no texts.
std::vector<std::string> textsOf(QWidget* widget) {
  std::vector<std::string> texts;
  const auto add = [&](QWidget* w) {
    if (auto* label = qobject_cast<QLabel*>(w)) {
      texts.push_back(label->text().toStdString());
    } else if (auto* button = qobject_cast<QPushButton*>(w)) {
      // A button shows "&&" as "&".
      texts.push_back(button->text().replace("&&", "&").toStdString());
    }
  };
  add(widget);
  for (QWidget* child : widget->findChildren<QWidget*>()) {
    if (child->isVisibleTo(widget)) add(child);
  }
  return texts;
}

// Public: the state table's rows drive the fakes and look at the panel from outside.
class PanelTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    // Has to come before the QApplication is built, since the platform plugin is chosen in its
    // constructor.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Static, because QApplication keeps a reference to argc and uses argv for as long as it
    // lives.
    static int argc = 1;
    static char name[] = "app_panel_test";
    static char* argv[] = {name, nullptr};
    // Kept to the end: a GUI application torn down among static objects crashes on exit.
    static QApplication* const app = new QApplication(argc, argv);
    (void)app;
    applyPanelStyle();
  }

  PanelTest() {
    // The usual starting point is granted access; tests that need the notice turn it off before
    // make().
    access.granted = true;
    app.bundle = "/opt/Stillhand.app";
    app.privateDir = "/tmp";
  }
  ~PanelTest() override {
    // Torn down in reverse order of building: the panel works on the updater and the model, and
    // all three use the fakes, which are destroyed after this body.
    panel_.reset();
    updater_.reset();
    model_.reset();
  }

  // Builds the model, the updater and the panel, and shows the panel.
  PanelView& make() {
    model_ = std::make_unique<Model>(
        ModelServices{access, blocker, queue, store, hotKeys, keyMonitor, layout, activity, [] {}});
    // The running version is 1.0, so a feed with 1.0 means up to date and one with 2.0 is an
    // offer.
    updater_ = std::make_unique<Updater>(UpdaterServices{http, queue, processes, app},
                                         UpdaterSettings{kFeed, kKey, "1.0"});
    panel_ = std::make_unique<PanelView>(
        *model_, *updater_, PanelActions{[this] { ++helpOpened; }, [this] { ++quits; }});
    panel_->show();
    settle();
    return *panel_;
  }
  Model& model() { return *model_; }
  Updater& updater() { return *updater_; }
  PanelView& panel() { return *panel_; }
  QImage image() { return panel().grab().toImage(); }

  // Runs what is queued on the main queue and then the Qt loop, which rebuilds the panel.
  void settle() {
    // Work on one queue can put more on the other: an answer on the main queue changes a value,
    // and that posts a rebuild to the Qt loop. Hence several rounds, though a fixed number and not
    // a wait until both are idle.
    for (int i = 0; i < 3; ++i) {
      queue.runPending();
      QCoreApplication::processEvents();
    }
  }
  // A check answered with `body` (absent: the server can't be reached).
  void answerCheck(std::optional<std::string> body) {
    // The check has to come first, as respond() answers a request that is already waiting. The
    // result then travels over the main queue, so nothing shows before settle().
    updater().check();
    http.respond(std::move(body));
    settle();
  }

  template <class T = QWidget>
  T* child(const char* name) {
    // Finds hidden widgets too, so a test can look up the notice and check that it is not shown.
    T* w = panel().findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  // The first text is the widget's own if it has one, else that of its first visible label or
  // button. at() throws when there is none.
  std::string textOf(const char* name) { return textsOf(child(name)).at(0); }
  void click(const char* name) {
    auto* button = child<QAbstractButton>(name);
    // Checked first because a disabled button ignores a click, and the failure would then turn up
    // later as a wrong state.
    ASSERT_TRUE(button->isVisible() && button->isEnabled()) << name;
    QTest::mouseClick(button, Qt::LeftButton);
    settle();
  }
  // A key press as the desktop delivers it: with the key's X keycode (kernel code + 8).
  void press(int evdevKey, Qt::KeyboardModifiers modifiers) {
    // The Qt key is unknown and there is no text, so the X keycode alone says which key it is.
    // KEY_K is 37 in the kernel's numbering, so it is sent as 45.
    QKeyEvent event(QEvent::KeyPress, Qt::Key_unknown, modifiers,
                    static_cast<quint32>(evdevKey + 8), 0, 0);
    QCoreApplication::sendEvent(panel().windowHandle(), &event);
    settle();
  }

  // The rows of the column that are shown, top to bottom.
  std::vector<Row> rows() {
    std::vector<Row> out;
    QLayout* column = panel().layout();
    for (int i = 0; i < column->count(); ++i) {
      QWidget* w = column->itemAt(i)->widget();
      // Layout items without a widget, such as spacers, are passed over. Asking for visibility
      // relative to the panel keeps the result the same whether or not the panel itself is on
      // screen.
      if (w && w->isVisibleTo(&panel())) out.push_back({w->objectName().toStdString(), textsOf(w)});
    }
    return out;
  }

  // The column's geometry in any state: 280 wide, inset 16, rows 14 apart with no gap
  // left by a hidden one, each row inside the 248 px column.
  void expectLayout() {
    EXPECT_EQ(panel().width(), PanelView::kWidth);
    QLayout* column = panel().layout();
    // Where the next visible row must start. With an inset of 16 and a first row 20 px high, that
    // row covers 16 to 35, and the next one starts at 35 + 1 + 14 = 50. QRect's bottom() and
    // right() are the last pixel inside, hence the + 1.
    int expectedTop = PanelView::kInset;
    for (int i = 0; i < column->count(); ++i) {
      QWidget* w = column->itemAt(i)->widget();
      if (!w || !w->isVisibleTo(&panel())) continue;
      SCOPED_TRACE(w->objectName().toStdString());
      const QRect g = w->geometry();
      EXPECT_EQ(g.top(), expectedTop);
      EXPECT_EQ(g.left(), PanelView::kInset);
      EXPECT_LE(g.right() + 1, PanelView::kWidth - PanelView::kInset);
      EXPECT_GT(g.height(), 0);
      expectedTop = g.bottom() + 1 + PanelView::kSpacing;
    }
    // After the last row expectedTop includes one spacing too many, so it is taken off before the
    // lower inset is added.
    EXPECT_EQ(expectedTop - PanelView::kSpacing + PanelView::kInset, panel().height())
        << "the height follows the content";
    // Nothing squeezed below what its text needs.
    for (QWidget* w : panel().findChildren<QWidget*>()) {
      if (!w->isVisibleTo(&panel())) continue;
      const auto* label = qobject_cast<QLabel*>(w);
      // Only push buttons and labels that don't wrap are measured. A wrapping label may be
      // narrower than its size hint, since it grows in height instead.
      if (!qobject_cast<QPushButton*>(w) && !(label && !label->wordWrap())) continue;
      EXPECT_GE(w->width(), w->sizeHint().width()) << w->objectName().toStdString();
    }
  }

  QImage grab(const std::string& state) {
    const QImage image = panel().grab().toImage();
    const char* dir = std::getenv("STILLHAND_ARTEFACT_DIR");
    // Without the variable the folder is relative to the working directory.
    const QString folder = dir ? QString(dir) : QStringLiteral("artefacts/panel");
    QDir().mkpath(folder);
    // Spaces become hyphens: "up to date" is saved as panel-up-to-date.png.
    const QString file = QString::fromStdString(state).replace(' ', '-');
    EXPECT_TRUE(image.save(folder + "/panel-" + file + ".png"));
    return image;
  }
  // The area of a child in the grab (device pixels are panel pixels offscreen).
  QRect areaOf(const char* name) {
    QWidget* w = child(name);
    // A widget's own geometry is relative to its parent, so nested ones are mapped to the panel
    // first.
    return QRect(w->mapTo(&panel(), QPoint(0, 0)), w->size());
  }
  static bool anyPixel(const QImage& image, const QRect& area,
                       const std::function<bool(QColor)>& test) {
    // The bounds are inclusive because bottom() and right() still lie inside the rectangle.
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) {
        if (test(image.pixelColor(x, y))) return true;
      }
    }
    return false;
  }

  fake::FakeInputAccess access;
  fake::FakeEventTapService tap;
  // Built from tap, which must stay declared above it: members are initialised in the order of
  // declaration.
  SwipeBlocker blocker{tap};
  fake::ManualMainQueue queue;
  fake::FakeKeyValueStore store;
  fake::FakeHotKeyService hotKeys;
  platform::QtKeyMonitor keyMonitor;
  fake::FakeKeyboardLayout layout;
  fake::FakeAppActivity activity;
  fake::FakeHttpClient http;
  fake::FakeProcesses processes;
  fake::FakeRunningApp app;
  int helpOpened = 0;
  int quits = 0;

 private:
  std::unique_ptr<Model> model_;
  std::unique_ptr<Updater> updater_;
  std::unique_ptr<PanelView> panel_;
};

// The two angle marks are texts of their own, so they come separately before the name.
const Row kHeader{"header", {"\u2039", "\u203A", "Stillhand"}};
const Row kOff{"switchRow", {"Off", "Swipes work normally"}};
const Row kOn{"switchRow", {"Locked in", "Left and right swipes are blocked"}};
const Row kShortcut{"shortcutRow", {"Shortcut", "Ctrl+Alt+Super+L"}};
const Row kRecording{"shortcutRow", {"Shortcut", "Press keys\u2026 (esc cancels)"}};
const Row kNotice{"notice",
                  {"Stillhand can't reach your touchpad and mouse yet. Allow input access (one "
                   "password prompt); it locks in by itself once you do.",
                   "How to allow input access"}};
const Row kDivider{"divider", {}};
const Row kCheck{"check", {"Check for Updates"}};
const Row kChecking{"check", {"Checking\u2026"}};
const Row kQuit{"quit", {"Quit Stillhand"}};
const std::string kRefused = "Your desktop won't allow that shortcut. Pick another.";

// One line of the state table. The three functions may be null and are then skipped; expected is
// compared in full, so a surplus row fails as much as a missing one.
struct State {
  const char* name;
  std::function<void(PanelTest&)> before;  // before the model is made
  std::function<void(PanelTest&)> after;   // with the panel up
  std::vector<Row> expected;
  std::function<void(PanelTest&)> extra;  // more to check in this state
};

// A fixture that can be made by hand, so that one test can go through many states with fresh fakes
// for each. GoogleTest does not run it, so its set-up has to sit in the constructor, and the
// QApplication must already exist from PanelTest's suite set-up.
class PanelStates : public PanelTest {
 public:
  void run(const State& state) {
    if (state.before) state.before(*this);
    make();
    if (state.after) state.after(*this);
    // Some of the after steps, such as starting a check or switching the model on, don't settle by
    // themselves.
    settle();
    EXPECT_EQ(rows(), state.expected);
    expectLayout();
    grab(state.name);
    if (state.extra) state.extra(*this);
  }
  // Pure virtual in the base class, so it needs a body before the class can be instantiated; run()
  // does the work.
  void TestBody() override {}
};

TEST_F(PanelTest, EachStateShowsItsRowsInOrder) {
  const auto none = [](PanelTest&) {};
  const std::vector<State> states = {
      {"off",
       none,
       none,
       {kHeader, kOff, kShortcut, kDivider, kCheck, kQuit},
       [](PanelTest& t) {
         EXPECT_FALSE(t.child<SwitchButton>("switch")->isOn());
         const QImage image = t.panel().grab().toImage();
         EXPECT_EQ(image.pixelColor(1, 1), QColor(Qt::black)) << "black to the edge";
         EXPECT_EQ(image.pixelColor(image.width() - 2, image.height() - 2), QColor(Qt::black));
       }},
      {"on",
       none,
       [](PanelTest& t) { t.model().setEnabled(true); },
       {kHeader, kOn, kShortcut, kDivider, kCheck, kQuit},
       [](PanelTest& t) { EXPECT_TRUE(t.child<SwitchButton>("switch")->isOn()); }},
      {"untrusted",
       [](PanelTest& t) { t.access.granted = false; },
       none,
       {kHeader, kOff, kShortcut, kNotice, kDivider, kCheck, kQuit},
       [](PanelTest& t) {
         // White at 8 % over black, away from the text and the rounded corners.
         const QRect notice = t.areaOf("notice");
         const QColor fill =
             t.panel().grab().toImage().pixelColor(notice.left() + 2, notice.center().y());
         // 8 % of 255 is 20.4, so 20 with a little room for rounding.
         EXPECT_NEAR(fill.red(), 20, 2);
         EXPECT_EQ(fill.red(), fill.blue());
       }},
      {"switched on without access",
       [](PanelTest& t) { t.access.granted = false; },
       [](PanelTest& t) { t.click("switch"); },
       {kHeader, kOff, kShortcut, kNotice, kDivider, kCheck, kQuit},
       [](PanelTest& t) {
         EXPECT_TRUE(t.model().needsPermission());
         EXPECT_FALSE(t.child<SwitchButton>("switch")->isOn()) << "springs back to off";
         // The click asks for access exactly once; settling and redrawing must not ask again.
         EXPECT_EQ(t.access.prompts, 1);
       }},
      {"recording",
       none,
       [](PanelTest& t) { t.click("shortcutButton"); },
       {kHeader, kOff, kRecording, kDivider, kCheck, kQuit},
       nullptr},
      {"refused shortcut",
       [](PanelTest& t) {
         // The key and modifier codes of the default shortcut, Ctrl+Alt+Super+L. It is entered
         // before the model exists, so the shortcut is refused from the start.
         t.hotKeys.takenByOthers.insert({37, 0x1900});
       },
       none,
       {kHeader, kOff, kShortcut, {"error", {kRefused}}, kDivider, kCheck, kQuit},
       [](PanelTest& t) {
         const QImage image = t.panel().grab().toImage();
         // Smoothed text has few pixels of the full colour, so it is enough that one is clearly
         // red.
         EXPECT_TRUE(anyPixel(image, t.areaOf("error"), [](QColor c) {
           return c.red() > 150 && c.green() < 90 && c.blue() < 90;
         })) << "the error line is red";
       }},
      {"no shortcut service",
       [](PanelTest& t) { t.hotKeys.noService = true; },
       none,
       {kHeader,
        kOff,
        kShortcut,
        {"error", {std::string(kNoShortcutServiceText)}},
        kDivider,
        kCheck,
        kQuit},
       nullptr},
      {"checking",
       none,
       [](PanelTest& t) { t.updater().check(); },
       {kHeader, kOff, kShortcut, kDivider, kChecking, kQuit},
       [](PanelTest& t) { EXPECT_FALSE(t.child<QPushButton>("check")->isEnabled()); }},
      {"up to date",
       none,
       [](PanelTest& t) { t.answerCheck(feed("1.0")); },
       {kHeader,
        kOff,
        kShortcut,
        {"message", {"Stillhand is up to date."}},
        kDivider,
        kCheck,
        kQuit},
       [](PanelTest& t) {
         EXPECT_TRUE(t.updater().latest()) << "a release that is not newer offers nothing";
         const QImage image = t.panel().grab().toImage();
         const QRect message = t.areaOf("message");
         // One pixel above 60 shows that text was drawn at all; none above 170 shows that it is
         // not the full white of the other rows.
         EXPECT_TRUE(anyPixel(image, message, [](QColor c) { return c.lightness() > 60; }));
         EXPECT_FALSE(anyPixel(image, message, [](QColor c) { return c.lightness() > 170; }))
             << "dimmed";
       }},
      {"unreachable",
       none,
       [](PanelTest& t) { t.answerCheck(std::nullopt); },
       {kHeader,
        kOff,
        kShortcut,
        {"message", {"Couldn't reach the update server."}},
        kDivider,
        kCheck,
        kQuit},
       nullptr},
      {"newer release",
       none,
       [](PanelTest& t) { t.answerCheck(feed("2.0")); },
       {kHeader,
        kOff,
        kShortcut,
        {"update", {"Update to 2.0"}},
        {"message", {"Stillhand 2.0 is out."}},
        kDivider,
        kCheck,
        kQuit},
       nullptr},
      {"installing",
       none,
       [](PanelTest& t) {
         // The click starts a download that is never answered, so the panel stays in the updating
         // state while it is examined.
         t.answerCheck(feed("2.0"));
         t.click("update");
       },
       {kHeader,
        kOff,
        kShortcut,
        {"update", {"Updating\u2026"}},
        {"message", {"Downloading Stillhand 2.0\u2026"}},
        kDivider,
        kCheck,
        kQuit},
       [](PanelTest& t) {
         EXPECT_FALSE(t.child<QPushButton>("update")->isEnabled());
         // The check button keeps its usual text during an install, so that it is disabled can't
         // be seen from the rows.
         EXPECT_FALSE(t.child<QPushButton>("check")->isEnabled());
       }},
      {"everything at once",
       [](PanelTest& t) {
         t.access.granted = false;
         t.hotKeys.takenByOthers.insert({37, 0x1900});
       },
       [](PanelTest& t) {
         // The order matters: the first check is answered and leaves its offer and message, then
         // the second is left waiting. The row list so shows "Checking" together with the earlier
         // offer.
         t.answerCheck(feed("2.0"));
         t.click("shortcutButton");
         t.updater().check();
       },
       {kHeader,
        kOff,
        kRecording,
        {"error", {kRefused}},
        {"update", {"Update to 2.0"}},
        {"message", {"Stillhand 2.0 is out."}},
        kNotice,
        kDivider,
        kChecking,
        kQuit},
       nullptr},
  };
  for (const State& state : states) {
    SCOPED_TRACE(state.name);
    // A new object for each state, so no fake, stored value or open request carries over. The
    // outer fixture never calls make() here.
    PanelStates test;
    test.run(state);
  }
}

TEST_F(PanelTest, RebuildsOnTheNextTurnOfTheLoopFromTheStoredValues) {
  make();
  // Observers are told before the value is stored: reading then would show the old one.
  model().setEnabled(true);
  // Still the old text: setEnabled() has returned, but the rebuild is only posted to the Qt loop.
  EXPECT_EQ(textOf("switchTitle"), "Off");
  QCoreApplication::processEvents();
  EXPECT_EQ(textOf("switchTitle"), "Locked in");
  EXPECT_TRUE(child<SwitchButton>("switch")->isOn());
  click("switch");
  EXPECT_FALSE(model().enabled());
  EXPECT_EQ(textOf("switchTitle"), "Off");
  expectLayout();
}

TEST_F(PanelTest, EveryShowReadsTheAccessAgain) {
  make();
  EXPECT_TRUE(rows() == (std::vector<Row>{kHeader, kOff, kShortcut, kDivider, kCheck, kQuit}));
  panel().hide();
  access.granted = false;
  // Taken before show(), because showing is what reads the access. There is no settle() before the
  // checks that follow, so the panel has to be right when show() returns.
  const int checks = access.checks;
  panel().show();
  EXPECT_GT(access.checks, checks);
  EXPECT_TRUE(child("notice")->isVisible()) << "right when shown, not a turn later";
  expectLayout();
  panel().hide();
  access.granted = true;
  panel().show();
  EXPECT_FALSE(child("notice")->isVisible());
  expectLayout();
}

TEST_F(PanelTest, TheRecorderTakesThePanelsKeys) {
  make();
  click("shortcutButton");
  ASSERT_TRUE(model().recording());
  // A key alone is no valid shortcut, so the recorder has to stay open for the next press.
  press(KEY_K, Qt::NoModifier);
  EXPECT_EQ(activity.beeps, 1) << "no modifier: beep, and recording goes on";
  EXPECT_TRUE(model().recording());
  press(KEY_K, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_FALSE(model().recording());
  EXPECT_EQ(textOf("shortcutButton"), "Ctrl+Shift+K");
  // The service gets a key code and a modifier code: 40 is K and 0x1200 is Control with Shift.
  // These are not the kernel's numbers; there 37 is K, while in the service's pairs 37 is L.
  EXPECT_EQ(hotKeys.registered(),
            (std::vector<fake::FakeHotKeyService::Combination>{{40, 0x1200}}));

  // Escape cancels and keeps the shortcut; so does the button itself.
  click("shortcutButton");
  // Control is held to show that Escape cancels even with a modifier and is not recorded as
  // Ctrl+Esc.
  press(KEY_ESC, Qt::ControlModifier);
  EXPECT_FALSE(model().recording());
  EXPECT_EQ(textOf("shortcutButton"), "Ctrl+Shift+K");
  click("shortcutButton");
  click("shortcutButton");
  EXPECT_FALSE(model().recording());
  EXPECT_EQ(textOf("shortcutButton"), "Ctrl+Shift+K");
}

TEST_F(PanelTest, LosingFocusOrClosingEndsARecording) {
  make();
  panel().activateWindow();
  // A second top-level window that can take the activation away from the panel.
  QWidget other;
  for (const char* how : {"another window", "closed"}) {
    SCOPED_TRACE(how);
    // A case that hid the panel leaves it hidden, so it is brought back before the button is
    // clicked.
    if (!panel().isVisible()) panel().show();
    panel().activateWindow();
    settle();
    click("shortcutButton");
    ASSERT_TRUE(model().recording());
    if (std::string(how) == "closed") {
      panel().hide();
    } else {
      other.show();
      other.activateWindow();
    }
    settle();
    EXPECT_FALSE(model().recording());
    // Exactly one: none would mean the shortcut stayed off after the recording, two that it was
    // registered again beside itself.
    EXPECT_EQ(hotKeys.registered().size(), 1u) << "the old shortcut is back";
  }
}

TEST_F(PanelTest, TheQuitKeyQuitsUnlessItIsBeingRecorded) {
  make();
  panel().activateWindow();
  settle();
  // A Qt shortcut fires only in the active window, so without this wait the quit key could be lost
  // and the first count of 0 would prove nothing.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&panel()));
  click("shortcutButton");
  // keyClick names the key as Qt::Key_Q, which is what a button's shortcut matches; press()
  // further down gives the keycode, which the recorder reads. The test needs both ways in.
  QTest::keyClick(panel().windowHandle(), Qt::Key_Q, Qt::ControlModifier);
  QTest::qWait(200);  // a button's shortcut clicks it with a short animation
  EXPECT_EQ(quits, 0) << "while recording, Ctrl+Q is a key to record";
  press(KEY_Q, Qt::ControlModifier);
  EXPECT_EQ(textOf("shortcutButton"), "Ctrl+Q");
  // The same key again, now that the recording is over: this time it reaches the quit button.
  QTest::keyClick(panel().windowHandle(), Qt::Key_Q, Qt::ControlModifier);
  QTest::qWait(200);
  EXPECT_EQ(quits, 1);
  click("quit");
  EXPECT_EQ(quits, 2);
}

TEST_F(PanelTest, ButtonsCallWhatTheySay) {
  // The settings button is part of the notice, which is shown only without access.
  access.granted = false;
  make();
  click("settings");
  EXPECT_EQ(helpOpened, 1);
  click("check");
  // The request is left unanswered, so the updater must still be checking on the next line.
  EXPECT_EQ(http.pending(), 1u);
  EXPECT_TRUE(updater().checking());
}

TEST_F(PanelTest, TheUpdateButtonInstallsTheReleaseItShows) {
  make();
  answerCheck(feed("2.0"));
  ASSERT_EQ(textOf("update"), "Update to 2.0");
  // A newer check lands, but the panel has not been rebuilt yet.
  updater().check();
  http.respond(feed("3.0"));
  // Only the main queue runs here. settle() would also run the Qt loop, and the button would be
  // rebuilt for 3.0 before the click.
  queue.runPending();
  ASSERT_EQ(updater().latest()->version, "3.0");
  QTest::mouseClick(child<QPushButton>("update"), Qt::LeftButton);
  const auto requests = http.requests();
  ASSERT_FALSE(requests.empty());
  // The click must fetch 2.0, the version on the button, although the updater's latest release is
  // already 3.0.
  EXPECT_EQ(requests.back().url, "https://example.org/Stillhand-2.0.zip");
  EXPECT_TRUE(requests.back().download);
}

TEST_F(PanelTest, TheShortcutWorksWhileThePanelHoldsTheKeyboard) {
  make();
  // Qt calls the Super key Meta, so this is the Ctrl+Alt+Super of the default shortcut.
  const auto defaultCombination = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
  press(KEY_L, defaultCombination);
  EXPECT_TRUE(model().enabled());
  press(KEY_L, defaultCombination);
  EXPECT_FALSE(model().enabled());
  // The modifiers have to match exactly; holding one more than the shortcut has is a different
  // combination.
  press(KEY_L, defaultCombination | Qt::ShiftModifier);
  EXPECT_FALSE(model().enabled()) << "not the combination";
}

TEST_F(PanelTest, ARefusedShortcutDoesNotWorkThroughThePanelEither) {
  // A shortcut the service refused must stay dead inside the panel too, or it would work only
  // while the panel has the keyboard.
  hotKeys.takenByOthers.insert({37, 0x1900});
  make();
  press(KEY_L, Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  EXPECT_FALSE(model().enabled());
}

TEST_F(PanelTest, LabelsAreShownAsTheyAre) {
  layout.keys[40] = "&k";  // a key whose text would read as a mnemonic
  make();
  click("shortcutButton");
  press(KEY_K, Qt::ControlModifier);
  // Read straight from the button, because textOf() turns "&&" back into "&". The layout's "&k"
  // becomes "&K" in the shortcut, and the ampersand is doubled for the button, which then shows
  // "Ctrl+&K".
  const QString title = child<QPushButton>("shortcutButton")->text();
  EXPECT_EQ(title.toStdString(), "Ctrl+&&K");
  EXPECT_TRUE(QKeySequence::mnemonic(title).isEmpty()) << "no Alt+K mnemonic";
}

}  // namespace
}  // namespace stillhand::app
