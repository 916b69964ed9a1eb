/*
 * Copies a device's identity, capabilities and current state between libevdev handles and plain
 * structs. describe() and makeLibevdev() mirror each other field by field, so a field has to be
 * handled in both to survive a round trip. startState() and atRest() read the values libevdev has
 * cached, not the kernel, so they are only as fresh as the last events the handle has processed.
 */
#include "platform/linux/evdev/LibevdevDevice.h"

#include <algorithm>

namespace stillhand::platform::evdev {

EvdevDevice describe(const libevdev* dev) {
  EvdevDevice d;
  if (const char* name = libevdev_get_name(dev)) d.name = name;
  d.bustype = static_cast<std::uint16_t>(libevdev_get_id_bustype(dev));
  d.vendor = static_cast<std::uint16_t>(libevdev_get_id_vendor(dev));
  d.product = static_cast<std::uint16_t>(libevdev_get_id_product(dev));
  d.version = static_cast<std::uint16_t>(libevdev_get_id_version(dev));
  for (unsigned p = 0; p < INPUT_PROP_CNT; ++p) {
    if (libevdev_has_property(dev, p)) d.properties.set(p);
  }
  for (unsigned type = 0; type < EV_CNT; ++type) {
    if (!libevdev_has_event_type(dev, type)) continue;
    d.types.set(type);
    const int max = libevdev_event_type_get_max(type);
    // For a type without a known maximum libevdev gives -1, which ends the loop at once and leaves
    // only the type bit set. KEY_CNT caps the index, as in makeLibevdev().
    for (int code = 0; code >= 0 && code <= max && code < KEY_CNT; ++code) {
      if (libevdev_has_event_code(dev, type, static_cast<unsigned>(code))) {
        d.codes[type].set(static_cast<std::size_t>(code));
      }
    }
  }
  for (unsigned code = 0; code < ABS_CNT; ++code) {
    const input_absinfo* a = libevdev_get_abs_info(dev, code);
    // An axis the device lacks keeps its default entry in d.abs.
    if (!a) continue;
    d.abs[code] = AbsAxis{a->value, a->minimum, a->maximum, a->fuzz, a->flat, a->resolution};
  }
  return d;
}

EvdevStartState startState(const libevdev* dev) {
  EvdevStartState s;
  // A device without multitouch slots reports -1 here, so the loop is skipped and the default
  // slots stand. Slots past kSlots are left out.
  const int slots = std::min<int>(libevdev_get_num_slots(dev), EvdevStartState::kSlots);
  for (int i = 0; i < slots; ++i) {
    auto& slot = s.slots[static_cast<std::size_t>(i)];
    slot.trackingId = libevdev_get_slot_value(dev, static_cast<unsigned>(i), ABS_MT_TRACKING_ID);
    slot.x = libevdev_get_slot_value(dev, static_cast<unsigned>(i), ABS_MT_POSITION_X);
    slot.y = libevdev_get_slot_value(dev, static_cast<unsigned>(i), ABS_MT_POSITION_Y);
  }
  if (slots > 0) s.currentSlot = std::max(0, libevdev_get_current_slot(dev));
  if (libevdev_has_event_type(dev, EV_KEY)) {
    for (unsigned code = 0; code < KEY_CNT; ++code) {
      if (libevdev_has_event_code(dev, EV_KEY, code) &&
          libevdev_get_event_value(dev, EV_KEY, code) != 0) {
        s.keysDown.set(code);
      }
    }
  }
  return s;
}

bool atRest(const libevdev* dev) {
  // Counts every slot, not just the first kSlots as startState() does. With -1 (no slots) the keys
  // and buttons alone decide.
  const int slots = libevdev_get_num_slots(dev);
  for (int i = 0; i < slots; ++i) {
    // A tracking id of -1 marks an empty slot; 0 is a valid contact, hence >= 0.
    if (libevdev_get_slot_value(dev, static_cast<unsigned>(i), ABS_MT_TRACKING_ID) >= 0) {
      return false;
    }
  }
  if (libevdev_has_event_type(dev, EV_KEY)) {
    for (unsigned code = 0; code < KEY_CNT; ++code) {
      if (libevdev_has_event_code(dev, EV_KEY, code) &&
          libevdev_get_event_value(dev, EV_KEY, code) != 0) {
        return false;
      }
    }
  }
  return true;
}

LibevdevPtr makeLibevdev(const EvdevDevice& d) {
  LibevdevPtr dev(libevdev_new());
  // Null when libevdev cannot allocate, so callers have to check the result.
  if (!dev) return dev;
  libevdev_set_name(dev.get(), d.name.c_str());
  libevdev_set_id_bustype(dev.get(), d.bustype);
  libevdev_set_id_vendor(dev.get(), d.vendor);
  libevdev_set_id_product(dev.get(), d.product);
  libevdev_set_id_version(dev.get(), d.version);
  for (unsigned p = 0; p < INPUT_PROP_CNT; ++p) {
    if (d.properties.test(p)) libevdev_enable_property(dev.get(), p);
  }
  for (unsigned type = 0; type < EV_CNT; ++type) {
    // libevdev counts EV_SYN as present on every device, so there is nothing to enable.
    if (!d.types.test(type) || type == EV_SYN) continue;
    libevdev_enable_event_type(dev.get(), type);
    for (unsigned code = 0; code < KEY_CNT; ++code) {
      if (!d.codes[type].test(code)) continue;
      if (type == EV_ABS) {
        // The code sets are indexed up to KEY_CNT for every type, but d.abs is only read up to
        // ABS_CNT.
        if (code >= ABS_CNT) continue;
        const AbsAxis& a = d.abs[code];
        const input_absinfo info{a.value, a.minimum, a.maximum, a.fuzz, a.flat, a.resolution};
        libevdev_enable_event_code(dev.get(), type, code, &info);
      } else if (type == EV_REP) {
        // libevdev refuses an EV_REP code without a pointer to its value, and an EV_ABS code
        // without its axis info; for other types the pointer must be null. describe() records no
        // repeat values, so they start at 0.
        const int value = 0;
        libevdev_enable_event_code(dev.get(), type, code, &value);
      } else {
        libevdev_enable_event_code(dev.get(), type, code, nullptr);
      }
    }
  }
  return dev;
}

}  // namespace stillhand::platform::evdev
