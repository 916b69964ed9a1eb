#include "model/Model.h"

#include <string>

#include "model/Bug.h"
#include "shortcut/KeyCodes.h"
#include "shortcut/KeyLabels.h"

namespace stillhand {

const char* toString(BlockingState state) {
  switch (state) {
    case BlockingState::off:
      return "off";
    case BlockingState::on:
      return "on";
    case BlockingState::waiting:
      return "waiting";
  }
  return "?";
}

const char* toString(BlockingEvent event) {
  switch (event) {
    case BlockingEvent::switchOn:
      return "switch on";
    case BlockingEvent::switchOff:
      return "switch off";
    case BlockingEvent::pollTick:
      return "poll tick";
    case BlockingEvent::tapLost:
      return "tap lost";
  }
  return "?";
}

const char* toString(RecorderState state) {
  switch (state) {
    case RecorderState::idle:
      return "idle";
    case RecorderState::recording:
      return "recording";
  }
  return "?";
}

const char* toString(RecorderEvent event) {
  switch (event) {
    case RecorderEvent::start:
      return "start";
    case RecorderEvent::cancel:
      return "cancel";
    case RecorderEvent::escape:
      return "escape";
    case RecorderEvent::accepted:
      return "accepted key";
    case RecorderEvent::unmodifiedKey:
      return "key without modifier";
  }
  return "?";
}

namespace {

void reportImpossible(const char* machine, const char* state, const char* event) {
  reportBug(std::string(machine) + ": " + state + " → " + event + " can't happen");
}

}  // namespace

Model::Model(ModelServices services)
    : services_(std::move(services)),
      trusted_(*this, services_.access.trusted()),
      hotKey_(services_.hotKeys) {
  assignShortcut(loadShortcut().value_or(defaultShortcut()));

  std::weak_ptr<Model*> weak = self_;
  hotKey_.onPress = [weak] {
    if (const auto self = weak.lock()) (*self)->setEnabled(!(*self)->enabled());
  };
  // The later answer of a registration that was pending, as if it had come at once.
  hotKey_.onAnswer = [weak](platform::HotKeyStatus status) {
    if (const auto self = weak.lock()) (*self)->showRegistration(status);
  };
  // A shortcut service that turns up later: register then, unless a recording holds the key
  // free (its end registers anyway).
  hotKey_.onServiceAppeared = [weak] {
    if (const auto self = weak.lock(); self && !(*self)->recording()) (*self)->registerHotKey();
  };
  registerHotKey();

  services_.activity.onResignActive([weak] {
    if (const auto self = weak.lock()) (*self)->cancelRecording();
  });

  // Called from inside the tap, which may not be destroyed there: handled as a job of its own.
  services_.blocker.setOnLost([weak, &queue = services_.queue] {
    queue.async([weak] {
      if (const auto self = weak.lock()) (*self)->handle(BlockingEvent::tapLost);
    });
  });

  // Holds nothing of the model: the check belongs to the updater.
  services_.queue.asyncAfter(kFirstUpdateCheckDelay, [check = services_.checkForUpdates] {
    if (check) check();
  });
}

Model::~Model() {
  self_.reset();
  services_.blocker.setOnLost(nullptr);
  if (monitor_) services_.keyMonitor.removeMonitor(*monitor_);
  permissionTimer_.reset();
}

// Blocking -----------------------------------------------------------------------------------

void Model::setEnabled(bool on) {
  handle(on ? BlockingEvent::switchOn : BlockingEvent::switchOff);
}

void Model::refreshPermission() {
  trusted_ = services_.access.trusted();
}

void Model::handle(BlockingEvent event) {
  switch (state_) {
    case BlockingState::off:
      switch (event) {
        case BlockingEvent::switchOn:
          tryOn();
          return;
        case BlockingEvent::switchOff:
          enterOff();
          return;
        case BlockingEvent::pollTick:
          break;  // no poll runs while off
        case BlockingEvent::tapLost:
          return;  // the lost tap was stopped since
      }
      break;
    case BlockingState::on:
      switch (event) {
        case BlockingEvent::switchOn:
          // Access may have been withdrawn since, but a running blocker keeps the devices it
          // holds, so it is neither restarted nor stopped: `enabled` stays in step with it.
          trusted_ = services_.access.trusted();
          if (services_.blocker.running()) {
            enterOn();
          } else {
            reportBug("blocking: on, but the blocker was stopped behind the model's back");
            tryOn();
          }
          return;
        case BlockingEvent::switchOff:
          enterOff();
          return;
        case BlockingEvent::pollTick:
          break;  // the poll ended when blocking came on
        case BlockingEvent::tapLost:
          // Nothing is blocked although the switch says so: shown as waiting, whose poll
          // takes the devices back once the tap can be made again. A tap started since the
          // loss was reported is not the lost one.
          if (!services_.blocker.lost()) return;
          services_.blocker.stop();
          enterWaiting();
          return;
      }
      break;
    case BlockingState::waiting:
      switch (event) {
        case BlockingEvent::switchOn:
          tryOn();
          return;
        case BlockingEvent::switchOff:
          enterOff();
          return;
        case BlockingEvent::pollTick:
          trusted_ = services_.access.trusted();
          if (trusted_ && !enabled_) tryOn();
          return;
        case BlockingEvent::tapLost:
          return;  // the lost tap was stopped since
      }
      break;
  }
  reportImpossible("blocking", toString(state_), toString(event));
}

void Model::tryOn() {
  trusted_ = services_.access.trusted();
  // Without access the blocker is not asked at all.
  if (trusted_ && services_.blocker.start()) {
    enterOn();
  } else {
    enterWaiting();
  }
}

void Model::enterOn() {
  enabled_ = true;
  needsPermission_ = false;
  endPoll();
  state_ = BlockingState::on;
}

void Model::enterWaiting() {
  enabled_ = false;
  needsPermission_ = true;
  services_.access.requestAccess();
  watchPermission();
  state_ = BlockingState::waiting;
}

void Model::enterOff() {
  services_.blocker.stop();
  enabled_ = false;
  needsPermission_ = false;
  endPoll();
  state_ = BlockingState::off;
}

void Model::endPoll() {
  if (permissionTimer_) permissionTimer_->invalidate();
  permissionTimer_.reset();
}

void Model::watchPermission() {
  if (permissionTimer_) return;  // never more than one poll
  std::weak_ptr<Model*> weak = self_;
  permissionTimer_ = services_.queue.scheduleRepeating(kPermissionPollInterval, [weak] {
    if (const auto self = weak.lock()) (*self)->handle(BlockingEvent::pollTick);
  });
}

// Shortcut and recorder ----------------------------------------------------------------------

void Model::startRecording() {
  handle(RecorderEvent::start);
}

void Model::cancelRecording() {
  handle(RecorderEvent::cancel);
}

void Model::handle(RecorderEvent event, const Shortcut* accepted) {
  switch (recorderState()) {
    case RecorderState::idle:
      switch (event) {
        case RecorderEvent::start: {
          recording_ = true;
          // So that pressing the current combination reaches the recorder instead.
          hotKey_.unregister();
          std::weak_ptr<Model*> weak = self_;
          monitor_ = services_.keyMonitor.addKeyDownMonitor([weak](const platform::KeyDown& key) {
            const auto self = weak.lock();
            return self ? (*self)->recordKey(key) : true;
          });
          return;
        }
        case RecorderEvent::cancel:
          return;
        case RecorderEvent::escape:
        case RecorderEvent::accepted:
        case RecorderEvent::unmodifiedKey:
          break;  // keys reach the recorder only through the monitor of a recording
      }
      break;
    case RecorderState::recording:
      switch (event) {
        case RecorderEvent::start:
          return;
        case RecorderEvent::cancel:
        case RecorderEvent::escape:
          stopMonitor();
          registerHotKey();
          return;
        case RecorderEvent::accepted:
          if (accepted == nullptr) break;
          stopMonitor();
          assignShortcut(*accepted);
          return;
        case RecorderEvent::unmodifiedKey:
          services_.activity.beep();
          return;
      }
      break;
  }
  reportImpossible("recorder", toString(recorderState()), toString(event));
}

bool Model::recordKey(const platform::KeyDown& key) {
  // Escape cancels whatever modifiers are held, so it can never become the shortcut.
  if (key.keyCode == kEscapeKeyCode) {
    handle(RecorderEvent::escape);
    return false;
  }
  if (const auto shortcut = shortcutFromKeyDown(key, services_.layout)) {
    handle(RecorderEvent::accepted, &*shortcut);
  } else {
    handle(RecorderEvent::unmodifiedKey);
  }
  return false;
}

void Model::stopMonitor() {
  if (monitor_) {
    const platform::MonitorToken token = *monitor_;
    monitor_.reset();
    services_.keyMonitor.removeMonitor(token);
  }
  recording_ = false;
}

void Model::registerHotKey() {
  if (!shortcut_.get()) return;
  showRegistration(hotKey_.registerKey(shortcut_.get()->keyCode, shortcut_.get()->modifiers));
}

void Model::showRegistration(platform::HotKeyStatus status) {
  // Assigned either way, so observers hear of a success too. A registration still waiting
  // for the desktop shows no error.
  if (status == platform::kHotKeyRegistered || status == platform::kHotKeyPending) {
    error_ = std::nullopt;
  } else if (status == platform::kHotKeyNoService) {
    error_ = std::string(kNoShortcutServiceText);
  } else if (status == platform::kHotKeyNotGranted) {
    error_ = std::string(kNotGrantedShortcutText);
  } else {
    error_ = std::string(kRefusedShortcutText);
  }
}

void Model::assignShortcut(Shortcut shortcut) {
  shortcut_ = std::move(shortcut);
  save();
  registerHotKey();
}

void Model::save() {
  if (!shortcut_.get()) return;
  // A label that can't be encoded leaves the stored value as it was.
  if (const auto bytes = encodeShortcut(*shortcut_.get())) services_.store.setData(key_, *bytes);
}

std::optional<Shortcut> Model::loadShortcut() {
  const auto bytes = services_.store.data(key_);
  if (!bytes) return std::nullopt;
  return decodeShortcut(*bytes);
}

}  // namespace stillhand
