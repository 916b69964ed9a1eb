// The app model: the program's observable state, the one switch for blocking, the global
// shortcut with its recorder, and the start-up that wires them together.
//
// Blocking, driven by setEnabled(on) and, while waiting, by the one-second permission poll:
//
//            switchOn, trusted and the blocker starts
//   Off ──────────────────────────────────────────────▶ On
//    │  ◀────────────────── switchOff ──────────────── │ ▲
//    │ switchOn, not trusted                           │ │ switchOn, or a poll tick that finds
//    │ or the blocker can't start                      │ │ access granted, and the blocker starts
//    ▼                                                 │ │
//   Waiting ◀──────────────────────────────────────────┘ │
//   (prompt requested, poll running) ─────────────────────┘
//   Waiting ── switchOff ──▶ Off (poll ended, no prompt)
//   Waiting ── switchOn / tick, still refused ──▶ Waiting (prompt again, no second poll)
//   On ── tapLost (the tap dropped by itself and can't take the devices back) ──▶ Waiting
//   (blocker stopped); a tapLost of a tap stopped since changes nothing
//
// Recording a shortcut: Idle ── startRecording ──▶ Recording (hot key released, key monitor
// installed); Recording ── accepted key ──▶ Idle with the new shortcut saved and registered;
// Recording ── Escape, cancelRecording, losing focus ──▶ Idle with the old one registered
// again; Recording ── key without a modifier ──▶ Recording, with a beep.
//
// A registration the desktop answers later (the portal) is pending and shows no error; its
// answer then sets `error` as an immediate answer would. Answers to registrations since
// replaced or dropped are ignored, so a recording never has its key taken back.
//
// Everything here runs on the main thread and takes no lock.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "blocker/SwipeBlocker.h"
#include "model/Observable.h"
#include "platform/AppActivity.h"
#include "platform/HotKeys.h"
#include "platform/InputAccess.h"
#include "platform/KeyMonitor.h"
#include "platform/KeyValueStore.h"
#include "platform/KeyboardLayout.h"
#include "platform/MainQueue.h"
#include "shortcut/HotKey.h"
#include "shortcut/Shortcut.h"

namespace stillhand {

// What `error` holds after a refused registration, when the desktop has no global-shortcut
// service at all, and when it took the request but bound nothing.
inline constexpr std::string_view kRefusedShortcutText =
    "Your desktop won't allow that shortcut. Pick another.";
inline constexpr std::string_view kNoShortcutServiceText =
    "Your desktop doesn't let apps set shortcuts. Bind \"stillhand --toggle\" in its keyboard "
    "settings instead.";
inline constexpr std::string_view kNotGrantedShortcutText =
    "Your desktop didn't set the shortcut. Accept its dialog, or bind \"stillhand --toggle\" "
    "in its keyboard settings.";

// The settings key of the stored shortcut.
inline constexpr std::string_view kShortcutKey = "shortcut.v1";
// From construction to the first update check.
inline constexpr platform::Duration kFirstUpdateCheckDelay{3000};
inline constexpr platform::Duration kPermissionPollInterval{1000};

// Everything the model uses from outside. The update check is a plain callable: the
// updater is wired in by the app, and tests count the calls.
struct ModelServices {
  platform::InputAccess& access;
  SwipeBlocker& blocker;
  platform::MainQueue& queue;
  platform::KeyValueStore& store;
  platform::HotKeyService& hotKeys;
  platform::KeyMonitor& keyMonitor;
  platform::KeyboardLayout& layout;
  platform::AppActivity& activity;
  std::function<void()> checkForUpdates;
};

enum class BlockingState : std::uint8_t { off, on, waiting };
enum class BlockingEvent : std::uint8_t { switchOn, switchOff, pollTick, tapLost };
enum class RecorderState : std::uint8_t { idle, recording };
enum class RecorderEvent : std::uint8_t { start, cancel, escape, accepted, unmodifiedKey };

const char* toString(BlockingState state);
const char* toString(BlockingEvent event);
const char* toString(RecorderState state);
const char* toString(RecorderEvent event);

class Model : public ObservableObject {
 public:
  // Sets what the deferred update check of Model::shared() calls. Must come before the first
  // shared(): the app wires the updater here, which this layer does not know.
  static void configure(std::function<void()> checkForUpdates);
  // The one model, made on first use over the linked platform services and never destroyed.
  // Without configure() first it reports the bug and aborts: a build that never checks for
  // updates must not ship unnoticed.
  static Model& shared();

  // Runs the start-up: initial values, the hot key, the stored or default shortcut (saved and
  // registered), the press handler, a second registration, the resign-active handler, and
  // the update check three seconds later. Blocking stays off.
  explicit Model(ModelServices services);
  // Not part of a normal run (the shared model lives until exit); releases the hot key, the
  // monitor and the poll, and leaves every handler given out harmless.
  ~Model();
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // The observable properties. Reads are plain; every write notifies first.
  bool enabled() const { return enabled_; }
  bool recording() const { return recording_; }
  bool needsPermission() const { return needsPermission_; }
  bool trusted() const { return trusted_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::optional<Shortcut>& shortcut() const { return shortcut_; }

  // The only switch for blocking.
  void setEnabled(bool on);
  // Reads the access state again, without prompting and without touching anything else.
  void refreshPermission();

  void startRecording();
  void cancelRecording();

  BlockingState blockingState() const { return state_; }
  RecorderState recorderState() const {
    return recording_ ? RecorderState::recording : RecorderState::idle;
  }

 private:
  void handle(BlockingEvent event);
  void tryOn();
  void enterOn();
  void enterWaiting();
  void enterOff();
  void endPoll();
  void watchPermission();

  void handle(RecorderEvent event, const Shortcut* accepted = nullptr);
  bool recordKey(const platform::KeyDown& key);
  void stopMonitor();
  void registerHotKey();
  void showRegistration(platform::HotKeyStatus status);
  void assignShortcut(Shortcut shortcut);
  void save();
  std::optional<Shortcut> loadShortcut();

  ModelServices services_;
  // Handlers given to the platform hold this weakly; it dies with the model.
  std::shared_ptr<Model*> self_ = std::make_shared<Model*>(this);

  Observable<bool> enabled_{*this, false};
  Observable<bool> recording_{*this, false};
  Observable<bool> needsPermission_{*this, false};
  Observable<bool> trusted_;
  Observable<std::optional<std::string>> error_{*this, std::nullopt};
  Observable<std::optional<Shortcut>> shortcut_{*this, std::nullopt};
  HotKey hotKey_;
  std::optional<platform::MonitorToken> monitor_;
  std::unique_ptr<platform::RepeatingTimer> permissionTimer_;
  const std::string key_{kShortcutKey};

  BlockingState state_ = BlockingState::off;
};

}  // namespace stillhand
