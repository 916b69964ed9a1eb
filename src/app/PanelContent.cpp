/*
 * Turns the state of the model and the updater into what the panel displays. PanelInputs::from
 * copies the values out, and panelContent derives titles, visibility and enabled states from that
 * copy alone. pressesShortcut stands apart and matches a key press against the stored combination.
 */
#include "app/PanelContent.h"

#include "model/Model.h"
#include "shortcut/KeyLabels.h"
#include "updater/Updater.h"

namespace stillhand::app {

PanelInputs PanelInputs::from(const Model& model, const Updater& updater) {
  PanelInputs in;
  in.enabled = model.enabled();
  in.recording = model.recording();
  if (model.shortcut()) in.shortcutLabel = model.shortcut()->label;
  in.error = model.error();
  in.needsPermission = model.needsPermission();
  in.trusted = model.trusted();
  in.latest = updater.latest();
  in.isNewer = updater.isNewer();
  in.busy = updater.busy();
  in.checking = updater.checking();
  in.message = updater.message();
  return in;
}

PanelContent panelContent(const PanelInputs& in) {
  PanelContent out;
  out.switchOn = in.enabled;
  out.switchTitle = in.enabled ? text::kOnTitle : text::kOffTitle;
  out.switchSubtitle = in.enabled ? text::kOnSubtitle : text::kOffSubtitle;
  // Recording wins over a stored label, so the prompt shows even while an old shortcut is still
  // set.
  if (in.recording) {
    out.shortcutTitle = kRecordingPrompt;
  } else if (in.shortcutLabel) {
    out.shortcutTitle = *in.shortcutLabel;
  } else {
    out.shortcutTitle = kRecordTitle;
  }
  out.error = in.error;
  if (in.isNewer && in.latest) out.update = in.latest;
  out.updateBusy = in.busy;
  out.message = in.message;
  out.permissionNotice = in.needsPermission || !in.trusted;
  out.checkTitle = in.checking ? text::kChecking : text::kCheck;
  out.checkEnabled = !in.checking && !in.busy;
  out.quitKeyActive = !in.recording;
  return out;
}

// Rebuilds the shortcut's modifier mask from the event's flags, then compares for equality. An
// extra modifier from the table therefore spoils the match, while a flag outside it sets no bit.
bool pressesShortcut(const platform::KeyDown& key, const Shortcut& shortcut) {
  std::uint32_t mask = 0;
  for (const ModifierRow& row : kModifierRows) {
    if (key.modifierFlags & row.eventFlag) mask |= row.maskBit;
  }
  return key.keyCode == shortcut.keyCode && mask == shortcut.modifiers;
}

}  // namespace stillhand::app
