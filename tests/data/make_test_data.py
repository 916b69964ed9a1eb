#!/usr/bin/env python3
"""Writes the test devices (evemu headers) and the gesture recordings under tests/data.

The recordings follow what the kernel sends: ABS_MT_SLOT only when the slot changes, no
repeated values, the finger-count keys and the pointer emulation (ABS_X/ABS_Y of the oldest
contact) after the contacts, MSC_TIMESTAMP last, then SYN_REPORT. Run it again after changing
it; the outputs are checked in so the tests do not depend on it.
"""
import math
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))

EV_SYN, EV_KEY, EV_REL, EV_ABS, EV_MSC = 0, 1, 2, 3, 4
SYN_REPORT = 0
BTN_LEFT, BTN_RIGHT, BTN_MIDDLE = 0x110, 0x111, 0x112
BTN_TOOL_FINGER, BTN_TOOL_QUINTTAP, BTN_TOUCH = 0x145, 0x148, 0x14A
BTN_TOOL_DOUBLETAP, BTN_TOOL_TRIPLETAP, BTN_TOOL_QUADTAP = 0x14D, 0x14E, 0x14F
FINGER_TOOLS = [BTN_TOOL_FINGER, BTN_TOOL_DOUBLETAP, BTN_TOOL_TRIPLETAP, BTN_TOOL_QUADTAP,
                BTN_TOOL_QUINTTAP]
REL_X, REL_Y, REL_HWHEEL, REL_WHEEL = 0, 1, 6, 8
REL_WHEEL_HI_RES, REL_HWHEEL_HI_RES = 0x0B, 0x0C
ABS_X, ABS_Y, ABS_PRESSURE = 0, 1, 0x18
SYN_MT_REPORT = 2
ABS_MT_SLOT, ABS_MT_POSITION_X, ABS_MT_POSITION_Y, ABS_MT_TRACKING_ID = 0x2F, 0x35, 0x36, 0x39
ABS_MT_TOUCH_MAJOR, ABS_MT_TOUCH_MINOR, ABS_MT_PRESSURE = 0x30, 0x31, 0x3A
MSC_SCAN, MSC_TIMESTAMP = 4, 5
INPUT_PROP_POINTER, INPUT_PROP_BUTTONPAD, INPUT_PROP_POINTING_STICK = 0, 2, 5


class Device:
    def __init__(self, name, ids, props=(), keys=(), rels=(), abs_axes=None, mscs=(),
                 syn_codes=(0, 1, 3)):
        self.name, self.ids, self.props = name, ids, props
        self.codes = {EV_SYN: list(syn_codes)}
        if keys:
            self.codes[EV_KEY] = list(keys)
        if rels:
            self.codes[EV_REL] = list(rels)
        self.abs = abs_axes or {}
        if self.abs:
            self.codes[EV_ABS] = sorted(self.abs)
        if mscs:
            self.codes[EV_MSC] = list(mscs)

    def header(self):
        def mask_lines(prefix, bits, type_=None):
            top = max(bits) if bits else 0
            lines = []
            for line in range(top // 64 + 1):
                data = []
                for b in range(8):
                    byte = 0
                    for bit in range(8):
                        if line * 64 + b * 8 + bit in bits:
                            byte |= 1 << bit
                    data.append("%02x" % byte)
                lead = prefix if type_ is None else "%s %02x" % (prefix, type_)
                lines.append(lead + " " + " ".join(data))
            return lines

        out = ["# EVEMU 1.3", "# Stillhand test device", "N: " + self.name,
               "I: %04x %04x %04x %04x" % self.ids]
        out += mask_lines("P:", set(self.props))
        for t in sorted(self.codes):
            out += mask_lines("B:", set(self.codes[t]), t)
        for code in sorted(self.abs):
            mn, mx, res = self.abs[code]
            out.append("A: %02x %d %d 0 0 %d" % (code, mn, mx, res))
        return "\n".join(out) + "\n"


def pad(name, ids, slots, props, extra_keys, height=2000, width=3000, res=30, extra_abs=None):
    keys = [BTN_LEFT] + extra_keys + [BTN_TOOL_FINGER, BTN_TOUCH, BTN_TOOL_DOUBLETAP,
                                      BTN_TOOL_TRIPLETAP]
    if slots >= 4:
        keys += [BTN_TOOL_QUADTAP, BTN_TOOL_QUINTTAP]
    axes = {ABS_X: (0, width, res), ABS_Y: (0, height, res),
            ABS_MT_SLOT: (0, slots - 1, 0),
            ABS_MT_POSITION_X: (0, width, res), ABS_MT_POSITION_Y: (0, height, res),
            ABS_MT_TRACKING_ID: (0, 65535, 0)}
    axes.update(extra_abs or {})
    return Device(name, ids, props=props, keys=sorted(keys), mscs=[MSC_TIMESTAMP],
                  abs_axes=axes)


DEVICES = {
    "clickpad": pad("Stillhand Test Clickpad", (0x18, 0x06CB, 0xCDEF, 0x0100), 5,
                    [INPUT_PROP_POINTER, INPUT_PROP_BUTTONPAD], []),
    # 100 mm tall: its thumb zone (the lowest 15%) reaches above the 10 mm button area.
    "tall-clickpad": pad("Stillhand Test Tall Clickpad", (0x18, 0x06CB, 0xCDF0, 0x0100), 5,
                         [INPUT_PROP_POINTER, INPUT_PROP_BUTTONPAD], [], height=3000),
    "two-slot-touchpad": pad("Stillhand Test Two-Slot Touchpad", (0x11, 0x0002, 0x0007, 0x01B1),
                             2, [INPUT_PROP_POINTER], [BTN_RIGHT]),
    # An older pad without slots and without a resolution: libinput drives it by ABS_X/ABS_Y
    # and the finger-count keys, and assumes its size.
    "slotless-touchpad": Device("Stillhand Test Slotless TouchPad", (0x11, 0x0002, 0x0007, 0x01b1),
                                props=[INPUT_PROP_POINTER],
                                keys=sorted([BTN_LEFT, BTN_RIGHT, BTN_TOOL_FINGER, BTN_TOUCH,
                                             BTN_TOOL_DOUBLETAP, BTN_TOOL_TRIPLETAP]),
                                abs_axes={ABS_X: (1472, 5472, 0), ABS_Y: (1408, 4448, 0),
                                          ABS_PRESSURE: (0, 255, 0)}),
    # A protocol-A pad: multitouch positions without slots, each contact's closed by
    # SYN_MT_REPORT. libinput 1.22 drives it by ABS_X/ABS_Y; newer ones (1.28.901 and later)
    # read its MT positions through mtdev.
    "protocol-a-touchpad": Device("Stillhand Test Protocol-A TouchPad",
                                  (0x11, 0x0002, 0x0007, 0x01b2), props=[INPUT_PROP_POINTER],
                                  keys=sorted([BTN_LEFT, BTN_RIGHT, BTN_TOOL_FINGER, BTN_TOUCH,
                                               BTN_TOOL_DOUBLETAP, BTN_TOOL_TRIPLETAP]),
                                  abs_axes={ABS_X: (0, 3000, 30), ABS_Y: (0, 2000, 30),
                                            ABS_MT_POSITION_X: (0, 3000, 30),
                                            ABS_MT_POSITION_Y: (0, 2000, 30)},
                                  syn_codes=[0, 1, 2, 3]),
    # Pads whose touches libinput tells from hovers by their quirks (Debian's libinput 1.22):
    # the Magic Trackpad 2 by touch size (AttrTouchSizeRange=20:10, a ModelAppleTouchpad:
    # clickfinger), an Elantech pad by the quirk's pressure range (10:8), and a Yoga pad whose
    # quirk disables its pressure axis. The last is a plain pad: 12% of its pressure axis.
    "magic-trackpad-2": pad("Apple Inc. Magic Trackpad 2", (0x05, 0x004C, 0x0265, 0x0001), 16,
                            [INPUT_PROP_POINTER, INPUT_PROP_BUTTONPAD], [],
                            width=7600, height=5400, res=47,
                            extra_abs={ABS_MT_TOUCH_MAJOR: (0, 1020, 0),
                                       ABS_MT_TOUCH_MINOR: (0, 1020, 0),
                                       ABS_MT_PRESSURE: (0, 253, 0)}),
    "elantech-clickpad": pad("ETPS/2 Elantech Touchpad", (0x11, 0x0002, 0x000E, 0x0000), 5,
                             [INPUT_PROP_POINTER, INPUT_PROP_BUTTONPAD], [],
                             extra_abs={ABS_PRESSURE: (0, 255, 0), ABS_MT_PRESSURE: (0, 255, 0)}),
    "yoga-pressurepad": pad("SYNA2B52:00 06CB:CE37 Touchpad", (0x18, 0x06CB, 0xCE37, 0x0100), 5,
                            [INPUT_PROP_POINTER, INPUT_PROP_BUTTONPAD], [],
                            extra_abs={ABS_PRESSURE: (0, 255, 0), ABS_MT_PRESSURE: (0, 255, 0)}),
    # An internal pad reporting touch sizes but no pressure, for the size quirks.
    "size-clickpad": pad("Stillhand Test Size Clickpad", (0x18, 0x06CB, 0xCDF2, 0x0100), 5,
                         [INPUT_PROP_POINTER, INPUT_PROP_BUTTONPAD], [],
                         extra_abs={ABS_MT_TOUCH_MAJOR: (0, 1020, 0),
                                    ABS_MT_TOUCH_MINOR: (0, 1020, 0)}),
    "pressure-clickpad": pad("Stillhand Test Pressure Clickpad", (0x18, 0x06CB, 0xCDF1, 0x0100),
                             5, [INPUT_PROP_POINTER, INPUT_PROP_BUTTONPAD], [],
                             extra_abs={ABS_PRESSURE: (0, 255, 0), ABS_MT_PRESSURE: (0, 255, 0)}),
    # A ThinkPad-style stick: libinput scrolls by it while the middle button is held.
    "pointing-stick": Device("Stillhand Test Pointing Stick", (0x11, 0x0002, 0x000A, 0x0063),
                             props=[INPUT_PROP_POINTER, INPUT_PROP_POINTING_STICK],
                             keys=[BTN_LEFT, BTN_RIGHT, BTN_MIDDLE], rels=[REL_X, REL_Y]),
    "wheel-mouse": Device("Stillhand Test Hi-Res Wheel Mouse", (0x03, 0x046D, 0xC0DE, 0x0111),
                          keys=[BTN_LEFT, BTN_RIGHT, BTN_MIDDLE],
                          rels=[REL_X, REL_Y, REL_HWHEEL, REL_WHEEL, REL_WHEEL_HI_RES,
                                REL_HWHEEL_HI_RES], mscs=[MSC_SCAN]),
}


class Touchpad:
    """Turns finger positions per frame into the event stream a kernel driver sends."""

    def __init__(self):
        self.events, self.t = [], 1_000_000  # µs
        self.slot, self.values = 0, {}  # kernel state: current slot, per-slot values
        self.contacts = {}  # slot -> (tracking id, x, y)
        self.keys, self.next_id, self.order = {}, 100, []
        self.abs = {}

    def _ev(self, type_, code, value):
        self.events.append((self.t, type_, code, value))

    def _mt(self, slot, code, value):
        if self.values.get((slot, code)) == value:
            return
        if slot != self.slot:
            self._ev(EV_ABS, ABS_MT_SLOT, slot)
            self.slot = slot
        self.values[(slot, code)] = value
        self._ev(EV_ABS, code, value)

    def _key(self, code, value):
        if self.keys.get(code, 0) != value:
            self.keys[code] = value
            self._ev(EV_KEY, code, value)

    def _abs(self, code, value):
        if self.abs.get(code) != value:
            self.abs[code] = value
            self._ev(EV_ABS, code, value)

    def frame(self, fingers, fingers_down=None, left=None, extra=None, step=8000,
              slot_extra=None, msc=None):
        """fingers: {slot: (x, y)} of the contacts down after this frame; left: the button;
        extra: {ABS_MT code: value} every contact reports after its position (pressure,
        touch size), slot_extra the same for one slot; the oldest contact's ABS_MT_PRESSURE is
        mirrored in ABS_PRESSURE. step: µs to the next frame; msc: the frame's MSC_TIMESTAMP
        where it is not the time since the first frame."""
        for slot in sorted(set(self.contacts) - set(fingers)):
            self._mt(slot, ABS_MT_TRACKING_ID, -1)
            del self.contacts[slot]
            self.order.remove(slot)
        for slot, (x, y) in sorted(fingers.items()):
            if slot not in self.contacts:
                self.next_id += 1
                self.contacts[slot] = self.next_id
                self.order.append(slot)
                self._mt(slot, ABS_MT_TRACKING_ID, self.next_id)
            self._mt(slot, ABS_MT_POSITION_X, x)
            self._mt(slot, ABS_MT_POSITION_Y, y)
            values = dict(extra or {})
            values.update((slot_extra or {}).get(slot, {}))
            for code, value in sorted(values.items()):
                self._mt(slot, code, value)
        count = len(fingers) if fingers_down is None else fingers_down
        self._key(BTN_TOUCH, 1 if count else 0)
        for i, tool in enumerate(FINGER_TOOLS):
            if self.keys.get(tool, 0) and i + 1 != count:
                self._key(tool, 0)
        for i, tool in enumerate(FINGER_TOOLS):
            if i + 1 == count:
                self._key(tool, 1)
        if left is not None:
            self._key(BTN_LEFT, 1 if left else 0)
        if self.order:
            x, y = fingers[self.order[0]]
            self._abs(ABS_X, x)
            self._abs(ABS_Y, y)
            oldest = dict(extra or {})
            oldest.update((slot_extra or {}).get(self.order[0], {}))
            if ABS_MT_PRESSURE in oldest:
                self._abs(ABS_PRESSURE, oldest[ABS_MT_PRESSURE])
        self._ev(EV_MSC, MSC_TIMESTAMP, self.t - 1_000_000 if msc is None else msc)
        self._ev(EV_SYN, SYN_REPORT, 0)
        self.t += step


def write(name, device, events, comment, method=None, options=None, override=None):
    with open(os.path.join(HERE, "recordings", name + ".evemu"), "w") as f:
        f.write(DEVICES[device].header())
        f.write("# " + comment + "\n")
        if method:
            # Read by the comparing check and compositor-view.sh: libinput's scroll method.
            f.write("# stillhand: scroll-method " + method + "\n")
        if options:
            # libinput's options, as libinput debug-events spells them, for libinput and the
            # filter alike.
            f.write("# stillhand: libinput-options " + options + "\n")
        for line in override or []:
            # The comparing check writes these lines to the guest's
            # /etc/libinput/local-overrides.quirks for the runs of this recording.
            f.write("# stillhand: local-override " + line + "\n")
        for t, type_, code, value in events:
            f.write("E: %d.%06d %04x %04x %04d\n" % (t // 1_000_000, t % 1_000_000, type_, code,
                                                   value))


def two_finger_drag(dx, dy, jitter_x, jitter_y, a=(1000, 900), b=(1400, 900), extra=None,
                    frames=60):
    p = Touchpad()
    a, b = list(a), list(b)
    for i in range(frames):
        j = 1 if i % 2 else -1
        if i > 0:
            a = [a[0] + dx + j * jitter_x, a[1] + dy + j * jitter_y]
            b = [b[0] + dx - j * jitter_x, b[1] + dy + j * jitter_y]
        p.frame({0: tuple(a), 1: tuple(b)}, extra=extra)
    p.frame({})
    return p.events


def thumb_click_and_drag(dx, dy):
    """A thumb rests in the button area and clicks; the index finger drags."""
    p = Touchpad()
    thumb, index = (1000, 1900), [1500, 900]
    for _ in range(5):
        p.frame({0: thumb})
    p.frame({0: thumb}, left=True)
    for i in range(50):
        if i > 0:
            index = [index[0] + dx, index[1] + dy]
        p.frame({0: thumb, 1: tuple(index)})
    p.frame({0: thumb}, left=False)
    p.frame({})
    return p.events


def resting_thumb(fingers, dx, dy):
    """A thumb rests low on the pad while `fingers` fingers move together."""
    p = Touchpad()
    thumb = (1200, 1900)
    pts = [[900 + 400 * k, 600 + 20 * k] for k in range(fingers)]
    for _ in range(5):
        p.frame({0: thumb})
    for i in range(45):
        if i > 0:
            for k, pt in enumerate(pts):
                pt[0] += dx + (i + k) % 3 - 1 if dx == 0 else dx
                pt[1] += dy + (i + k) % 3 - 1 if dy == 0 else dy
        touches = {0: thumb}
        touches.update({k + 1: tuple(pt) for k, pt in enumerate(pts)})
        p.frame(touches)
    p.frame({0: thumb})
    p.frame({})
    return p.events


def slotless_scroll():
    """Two fingers on a pad without slots: down, then sideways, then up."""
    events, t = [], 1_000_000
    x, y, state = 3000, 2400, {}

    def frame(values):
        nonlocal t
        for (type_, code), value in values:
            if state.get((type_, code)) != value:
                state[(type_, code)] = value
                events.append((t, type_, code, value))
        events.append((t, EV_SYN, SYN_REPORT, 0))
        t += 12000

    frame([((EV_ABS, ABS_X), x), ((EV_ABS, ABS_Y), y), ((EV_ABS, ABS_PRESSURE), 60),
           ((EV_KEY, BTN_TOUCH), 1), ((EV_KEY, BTN_TOOL_FINGER), 1)])
    frame([((EV_KEY, BTN_TOOL_FINGER), 0), ((EV_KEY, BTN_TOOL_DOUBLETAP), 1)])
    for i in range(90):
        if i < 30:
            y += 25
        elif i < 60:
            x += 30
        else:
            y -= 25
        frame([((EV_ABS, ABS_X), x + (i % 3 - 1 if 30 <= i < 60 else 0)), ((EV_ABS, ABS_Y), y),
               ((EV_ABS, ABS_PRESSURE), 60 + i % 4)])
    frame([((EV_ABS, ABS_PRESSURE), 0), ((EV_KEY, BTN_TOUCH), 0),
           ((EV_KEY, BTN_TOOL_DOUBLETAP), 0)])
    return events


class Stick:
    """A pointing stick's frames: relative motion and buttons, 10 ms apart."""

    def __init__(self):
        self.events, self.t = [], 1_000_000

    def frame(self, dx=0, dy=0, middle=None):
        if dx:
            self.events.append((self.t, EV_REL, REL_X, dx))
        if dy:
            self.events.append((self.t, EV_REL, REL_Y, dy))
        if middle is not None:
            self.events.append((self.t, EV_KEY, BTN_MIDDLE, 1 if middle else 0))
        self.events.append((self.t, EV_SYN, SYN_REPORT, 0))
        self.t += 10000

    def pause(self, ms):
        self.t += ms * 1000


def stick_hold(strokes, pause_ms=300):
    """Middle button down, a pause, then each stroke (frames, dx, dy), then up."""
    s = Stick()
    for i in range(10):  # the pointer moves first
        s.frame(2, 1 if i % 2 else 0)
    s.pause(200)
    s.frame(middle=True)
    s.pause(pause_ms)
    for frames, dx, dy in strokes:
        for i in range(frames):
            j = 1 if i % 3 == 0 else 0
            s.frame(dx + (j if dx == 0 else 0), dy + (j if dy == 0 else 0))
    s.pause(100)
    s.frame(middle=False)
    s.pause(200)
    s.frame(1, 1)
    return s.events


def edge_stroke(x, y, dx, dy, frames=40):
    """One finger lands at (x, y) and moves by (dx, dy) a frame."""
    p = Touchpad()
    for i in range(frames):
        if i > 0:
            x, y = x + dx, y + dy
        p.frame({0: (x, y)})
    p.frame({})
    return p.events


class SampledPad(Touchpad):
    """A pad that samples every `interval` µs by its own clock (MSC_TIMESTAMP counts from the
    first touch) and reaches the host up to `late` µs after that, as i2c pads do. Seeded, so
    that the recording comes out the same when written again."""

    def __init__(self, seed, interval=7000, late=900):
        super().__init__()
        self.rng = random.Random(seed)
        self.interval, self.late = interval, late
        self.sampled, self.msc = self.t, 0

    def frame(self, fingers, **kwargs):
        self.t = self.sampled + self.rng.randint(0, self.late)
        super().frame(fingers, step=0, msc=self.msc, **kwargs)
        self.sampled += self.interval
        self.msc += self.interval

    def pause(self, us):
        """No contact for `us`: the pad sends nothing; its clock runs on."""
        self.sampled += us
        self.msc += us

    def wobble(self):
        """A still finger's ±1 unit wobble."""
        return self.rng.randint(-1, 1)


def lift_pressure(pressure, frames_left):
    """A finger's pressure falls over its last frames as it lifts (never below libinput's
    threshold of 30 on these pads, so the contact's end is the tracking id's)."""
    return max(34, pressure - 8 * max(0, 3 - frames_left))


def two_finger_flick():
    """Two fingers land a frame apart, flick 13 mm to the right and lift within 110 ms."""
    p = SampledPad(1)
    a, b = [1100, 800], [1500, 822]
    steps = [0, 0, 3, 10, 25, 45, 65, 75, 70, 55, 35]
    p.frame({0: tuple(a)}, extra={ABS_MT_PRESSURE: 38})
    for i, dx in enumerate(steps):
        a = [a[0] + dx, a[1] + p.wobble()]
        b = [b[0] + dx, b[1] + p.wobble()]
        pressure = lift_pressure(62, len(steps) - 1 - i)
        p.frame({0: tuple(a), 1: tuple(b)},
                slot_extra={0: {ABS_MT_PRESSURE: pressure}, 1: {ABS_MT_PRESSURE: pressure - 4}})
    p.frame({1: (b[0] + 12, b[1])}, slot_extra={1: {ABS_MT_PRESSURE: 34}})
    p.frame({})
    return p.events


def three_finger_flick():
    """Three fingers land over two frames, flick 16 mm to the right and lift within 120 ms."""
    p = SampledPad(2)
    pts = [[900, 760], [1250, 700], [1600, 780]]
    steps = [0, 4, 14, 32, 55, 80, 90, 80, 60, 40, 20]
    p.frame({0: tuple(pts[0]), 1: tuple(pts[1])})
    for dx in steps:
        for pt in pts:
            pt[0] += dx
            pt[1] += p.wobble()
        p.frame({k: tuple(pt) for k, pt in enumerate(pts)})
    p.frame({0: tuple(pts[0]), 2: tuple(pts[2])})
    p.frame({})
    return p.events


def tap_then_drag_with_second_finger():
    """A tap, the finger back down within the tap timeout, a drag to the right, then a second
    finger lands and both drag on."""
    p = SampledPad(3)
    x, y = 1200, 900
    for _ in range(8):
        p.frame({0: (x + p.wobble(), y + p.wobble())})
    p.frame({})
    p.pause(90_000)
    x, y = 1205, 906
    for _ in range(4):
        p.frame({0: (x + p.wobble(), y)})
    for i in range(40):
        x, y = x + 12 + (i % 3 == 0), y + 3
        p.frame({0: (x, y)})
    second = [x + 420, y - 60]
    for i in range(40):
        if i > 0:
            x, y = x + 14, y + 2 + p.wobble()
            second = [second[0] + 14, second[1] + 2 + p.wobble()]
        p.frame({0: (x, y), 1: tuple(second)})
    p.frame({0: (x, y)})
    p.frame({})
    return p.events


def pinch_thumb_stops():
    """Thumb and index finger spread apart on a diagonal; the thumb stops half-way, the index
    finger goes on."""
    p = SampledPad(4)
    thumb, index = [1300, 1300], [1700, 900]
    p.frame({0: tuple(thumb)})
    for i in range(36):
        if i > 0:
            if i < 16:
                thumb = [thumb[0] - 10, thumb[1] + 10]
            else:
                thumb = [thumb[0] + p.wobble(), thumb[1] + p.wobble()]
            index = [index[0] + 12, index[1] - 12 + p.wobble()]
        p.frame({0: tuple(thumb), 1: tuple(index)})
    p.frame({0: tuple(thumb)})
    p.frame({})
    return p.events


def thumb_lands_during_fast_scroll():
    """Two fingers scroll down fast (190 mm/s); a thumb lands mid-pad, far from them, and
    rests there while they go on."""
    p = SampledPad(5)
    a, b = [1100, 300], [1500, 310]
    fingers = {ABS_MT_PRESSURE: 60}
    thumb, thumb_pressure = (2350, 1350), {ABS_MT_PRESSURE: 95}
    p.frame({0: tuple(a), 1: tuple(b)}, extra=fingers)
    for i in range(26):
        a = [a[0] + p.wobble(), a[1] + 40]
        b = [b[0] + p.wobble(), b[1] + 40]
        touches = {0: tuple(a), 1: tuple(b)}
        if i >= 10:
            touches[2] = (thumb[0] + p.wobble(), thumb[1] + p.wobble())
        p.frame(touches, extra=fingers, slot_extra={2: thumb_pressure})
    for _ in range(3):
        p.frame({2: thumb}, slot_extra={2: thumb_pressure})
    p.frame({})
    return p.events


def vertical_flick_slides_sideways():
    """A fast two-finger flick down whose last frames slide to the right as the fingers lift."""
    p = SampledPad(6)
    a, b = [1100, 200], [1500, 205]
    steps = [(0, 0), (0, 8), (0, 20), (1, 35), (0, 45), (-1, 50), (0, 50), (1, 50), (0, 48),
             (0, 45), (1, 42), (0, 40), (0, 36), (1, 32), (0, 28), (30, 12), (30, 10), (28, 8)]
    for dx, dy in steps:
        a = [a[0] + dx, a[1] + dy]
        b = [b[0] + dx, b[1] + dy + p.wobble()]
        p.frame({0: tuple(a), 1: tuple(b)})
    p.frame({})
    return p.events


def sideways_scroll_then_pointer_back():
    """Two fingers scroll 23 mm to the right; one lifts, and the other moves the pointer all
    the way back to the pad's left edge."""
    p = SampledPad(7)
    a, b = [700, 900], [1100, 912]
    for i in range(36):
        if i > 0:
            a = [a[0] + 20, a[1] + p.wobble()]
            b = [b[0] + 20, b[1] + p.wobble()]
        p.frame({0: tuple(a), 1: tuple(b)})
    for _ in range(5):
        p.frame({0: (a[0] + p.wobble(), a[1])})
    while a[0] > 60:
        a = [a[0] - 40, a[1] + 2]
        p.frame({0: tuple(a)})
    for x in (30, 12, 4, 1):
        p.frame({0: (x, a[1])})
    p.frame({})
    return p.events


def palm_settles_in_at_30_degrees(wobbles):
    """A palm lands in the left edge zone and settles in 30 degrees from upright, out of the
    zone; a pointer finger lands below and moves right. A palm that wobbles while the finger
    is down is let go by libinput (another finger is down), one that rests still is not."""
    p = SampledPad(8)
    # 120 units (4 mm) in 8 frames, 30 degrees from straight down: from (200, 500) to (260, 604).
    step = (120 * math.sin(math.radians(30)) / 8, 120 * math.cos(math.radians(30)) / 8)
    touches = {0: (200, 500)}
    p.frame(touches)
    for i in range(1, 9):
        touches = {0: (round(200 + step[0] * i), round(500 + step[1] * i))}
        p.frame(touches)
    rest = touches[0]

    def palm():
        return (rest[0] + p.wobble(), rest[1] + p.wobble()) if wobbles else rest

    for _ in range(8):
        p.frame({0: palm()})
    finger = [1500, 1200]
    for i in range(30):
        if i > 0:
            finger = [finger[0] + 30, finger[1] + p.wobble()]
        p.frame({0: palm(), 1: tuple(finger)})
    p.frame({0: rest})
    p.frame({})
    return p.events


def edge_flick():
    """One finger flicks 16 mm along the bottom edge and lifts within 60 ms; in one frame it
    passes both libinput's tap threshold (1.3 mm) and its edge-scroll threshold (3 mm)."""
    p = SampledPad(11)
    x, y = 800, 1930
    for dx in [0, 8, 130, 150, 120, 60, 15]:
        x, y = x + dx, y + p.wobble()
        p.frame({0: (x, y)})
    p.frame({})
    return p.events


def one_finger_below_minimum():
    """One finger along the left edge, partly off the pad: positions below the axis minimum.
    It lands as an i2c pad waking up does: MSC_TIMESTAMP 0, one frame at the pad's interval,
    then one 2 ms later whose timestamp and position jumped; then a second touch lands above
    the top edge."""
    p = Touchpad()
    x, y = -12, 400
    p.frame({0: (x, y)}, msc=0, step=7300)
    p.frame({0: (-14, y + 6)}, msc=7300, step=2000)
    x, y = 30, y + 60
    p.frame({0: (x, y)}, msc=123456, step=8000)
    msc = 123456
    for i in range(45):
        msc += 7300
        if i < 30:
            x, y = round(-8 + 14 * math.sin(i / 4)), y + 25
        else:
            x, y = x + 45, y + 5
        p.frame({0: (x, y)}, msc=msc, step=7300)
    p.frame({}, msc=msc + 7300, step=300_000)
    x, y = 1500, -6
    for i in range(30):
        if i > 0:
            x, y = x + 3, y + (5 if i > 3 else -1)
        p.frame({0: (x, y)}, msc=i * 7300, step=7300)
    p.frame({}, msc=30 * 7300)
    return p.events


def protocol_a_sideways_scroll():
    """Two fingers scroll 20 mm to the right on a protocol-A pad: every contact's position in
    each frame, each closed by SYN_MT_REPORT, then the keys and the first contact's
    ABS_X/ABS_Y."""
    events, t, state = [], 1_000_000, {}
    rng = random.Random(10)

    def frame(contacts):
        nonlocal t
        for x, y in contacts:
            events.append((t, EV_ABS, ABS_MT_POSITION_X, x))
            events.append((t, EV_ABS, ABS_MT_POSITION_Y, y))
            events.append((t, EV_SYN, SYN_MT_REPORT, 0))
        if not contacts:
            events.append((t, EV_SYN, SYN_MT_REPORT, 0))
        values = [((EV_KEY, BTN_TOUCH), 1 if contacts else 0)]
        values += [((EV_KEY, tool), 1 if i + 1 == len(contacts) else 0)
                   for i, tool in enumerate(FINGER_TOOLS[:3])]
        if contacts:
            values += [((EV_ABS, ABS_X), contacts[0][0]), ((EV_ABS, ABS_Y), contacts[0][1])]
        for key, value in values:
            if state.get(key, 0) != value:
                state[key] = value
                events.append((t, key[0], key[1], value))
        events.append((t, EV_SYN, SYN_REPORT, 0))
        t += 12000 + rng.randint(0, 800)

    a, b = [900, 1000], [1350, 1010]
    frame([tuple(a)])
    for i in range(40):
        if i > 0:
            a = [a[0] + 15, a[1] + rng.randint(-1, 1)]
            b = [b[0] + 15, b[1] + rng.randint(-1, 1)]
        frame([tuple(a), tuple(b)])
    frame([tuple(a)])
    frame([])
    return events


def write_old_evemu(name, device, events, comment):
    """As evemu 1.0 wrote it: no resolution on A: lines, unpadded event values."""
    lines = DEVICES[device].header().replace("# EVEMU 1.3", "# EVEMU 1.0").split("\n")
    lines = [" ".join(l.split()[:6]) if l.startswith("A:") else l for l in lines]
    with open(os.path.join(HERE, "recordings", name + ".evemu"), "w") as f:
        f.write("\n".join(lines))
        f.write("# " + comment + "\n")
        for t, type_, code, value in events:
            f.write("E: %d.%06d %04x %04x %d\n" % (t // 1_000_000, t % 1_000_000, type_, code,
                                                 value))


def main():
    for key, dev in DEVICES.items():
        with open(os.path.join(HERE, "devices", key + ".evemu"), "w") as f:
            f.write(dev.header())

    write("two-finger-horizontal-drag", "clickpad", two_finger_drag(15, 0, 0, 1),
          "Two fingers drag 30 mm to the right, with a little vertical jitter.")
    write("two-finger-vertical-drag", "clickpad", two_finger_drag(0, 12, 1, 0),
          "Two fingers drag 24 mm down, with a little sideways jitter.")

    p = Touchpad()
    pts = [[900, 800], [1200, 760], [1500, 820]]
    for i in range(40):
        if i > 0:
            for k, pt in enumerate(pts):
                pt[0] += 20
                pt[1] += (i + k) % 3 - 1
        p.frame({k: tuple(pt) for k, pt in enumerate(pts)})
    p.frame({})
    write("three-finger-swipe", "clickpad", p.events, "Three fingers swipe 26 mm to the right.")

    p = Touchpad()
    x, y = 1500, 1000
    for i in range(50):
        x += (7 if i < 25 else -4)
        y += (3 if i % 10 < 5 else -5)
        p.frame({0: (x, y)})
    p.frame({})
    for _ in range(3):
        p.frame({})
    p.frame({0: (1700, 1100)})
    p.frame({0: (1700, 1100)})
    p.frame({})
    write("one-finger-motion-and-tap", "clickpad", p.events,
          "One finger moves the pointer, lifts, then taps.")

    write("thumb-click-and-drag-sideways", "clickpad", thumb_click_and_drag(12, 0),
          "A thumb clicks in the button area; the index finger drags 20 mm to the right.")
    write("thumb-click-and-drag-upright", "clickpad", thumb_click_and_drag(0, 10),
          "A thumb clicks in the button area; the index finger drags 16 mm down.")
    write("resting-thumb-vertical-scroll", "clickpad", resting_thumb(2, 0, 12),
          "A thumb rests low on the pad while two fingers scroll down 18 mm.")
    write("resting-thumb-sideways-scroll", "clickpad", resting_thumb(2, 15, 0),
          "A thumb rests low on the pad while two fingers scroll 22 mm to the right.")
    write("resting-thumb-swipe", "clickpad", resting_thumb(3, 20, 0),
          "A thumb rests low on the pad during a three-finger swipe to the right.")

    p = Touchpad()
    palm, finger = (100, 1000), [1500, 800]
    for _ in range(5):
        p.frame({0: palm})
    for i in range(50):
        if i > 0:
            finger = [finger[0] + (10 if i < 25 else -6), finger[1] + (4 if i % 10 < 5 else -3)]
        p.frame({0: palm, 1: tuple(finger)})
    p.frame({0: palm})
    p.frame({})
    write("palm-resting-one-finger-moves", "clickpad", p.events,
          "A palm rests on the left edge while one finger moves the pointer.")

    p = Touchpad()
    a, b = (1900, 1850), (2350, 1860)
    for i in range(6):
        p.frame({0: a, 1: (b[0] + i % 2, b[1])})
    p.frame({0: a, 1: b}, left=True)
    for _ in range(4):
        p.frame({0: a, 1: b})
    p.frame({0: a, 1: b}, left=False)
    p.frame({})
    write("right-click-in-button-area", "clickpad", p.events,
          "Two fingers click in the clickpad's button area: a right click.")

    # Light touches that libinput counts by the pad's quirks, and one exactly at the default
    # pressure threshold (30 of 255: libinput begins a touch at >= its high mark).
    light_mt2 = {ABS_MT_TOUCH_MAJOR: 300, ABS_MT_TOUCH_MINOR: 250, ABS_MT_PRESSURE: 12}
    write("light-two-finger-sideways-magic-trackpad", "magic-trackpad-2",
          two_finger_drag(30, 0, 0, 1, a=(2500, 2000), b=(3400, 2000), extra=light_mt2),
          "A light two-finger scroll to the right: counted by touch size, not pressure.")
    write("light-two-finger-upright-magic-trackpad", "magic-trackpad-2",
          two_finger_drag(0, 25, 1, 0, a=(2500, 1500), b=(3400, 1500), extra=light_mt2),
          "A light two-finger scroll down on the Magic Trackpad 2.")
    write("light-two-finger-sideways-elantech", "elantech-clickpad",
          two_finger_drag(15, 0, 0, 1, extra={ABS_MT_PRESSURE: 14}),
          "A light two-finger scroll to the right: above the quirk's 10, below 12% of 255.")
    write("pressure-at-threshold-sideways", "pressure-clickpad",
          two_finger_drag(15, 0, 0, 1, extra={ABS_MT_PRESSURE: 30}),
          "Two fingers at exactly libinput's pressure threshold scroll to the right.")
    write("pressure-axis-disabled-sideways", "yoga-pressurepad",
          two_finger_drag(15, 0, 0, 1, extra={ABS_MT_PRESSURE: 5}),
          "Two light fingers scroll right on a pad whose quirk disables its pressure axis.")
    # A quirk in the machine's override file changes what libinput counts, and the filter's
    # count with it: touches at 20 of 255 hover by default (below 30) and count under 18:12.
    write("light-pressure-sideways-default", "pressure-clickpad",
          two_finger_drag(15, 0, 0, 1, extra={ABS_MT_PRESSURE: 20}),
          "Two light fingers move right: below libinput's default threshold, they hover.")
    write("light-pressure-sideways-local-override", "pressure-clickpad",
          two_finger_drag(15, 0, 0, 1, extra={ABS_MT_PRESSURE: 20}),
          "The same light fingers under a local override that lowers the threshold: a scroll.",
          override=["[Stillhand light pad]", "MatchName=Stillhand Test Pressure Clickpad",
                    "AttrPressureRange=18:12"])

    # Low on a clickpad, in what would be its button area, under clickfinger: no area.
    write("clickfinger-low-sideways", "clickpad",
          two_finger_drag(12, 0, 0, 1, a=(1000, 1820), b=(1400, 1830), frames=40),
          "Two fingers scroll right in the bottom 10 mm with clickfinger: no button area.",
          options="--set-click-method=clickfinger")
    write("clickfinger-low-upright", "clickpad",
          two_finger_drag(0, -8, 1, 0, a=(1000, 1950), b=(1400, 1950), frames=40),
          "Two fingers scroll up from the bottom 10 mm with clickfinger.",
          options="--set-click-method=clickfinger")

    write("slotless-scroll-both-ways", "slotless-touchpad", slotless_scroll(),
          "Two fingers on a pad without slots scroll down, sideways, then up.")
    write_old_evemu("older-evemu-vertical-drag", "clickpad", two_finger_drag(0, 12, 1, 0),
                    "Two fingers drag down, as evemu 1.0 recorded it (no resolutions).")

    write("stick-sideways-then-upright", "pointing-stick", stick_hold([(40, 3, 0), (60, 0, -6)]),
          "A pointing stick pushed right with the middle button held, then up.")
    write("stick-sideways-hold", "pointing-stick", stick_hold([(40, 3, 0)]),
          "A pointing stick pushed only sideways while the middle button is held.")
    write("stick-press-pause-upright", "pointing-stick", stick_hold([(60, 0, 3)], pause_ms=500),
          "The middle button pressed, half a second still, then the stick pushed down.")
    s = Stick()
    for i in range(10):
        s.frame(-2, 1)
    s.pause(200)
    s.frame(middle=True)
    s.pause(80)
    s.frame(middle=False)
    s.pause(400)
    s.frame(middle=True)
    s.pause(400)
    s.frame(middle=False)
    s.pause(200)
    for i in range(10):
        s.frame(1, -2)
    write("stick-middle-clicks", "pointing-stick", s.events,
          "Pointer motion, a quick middle click, a long one without motion, motion again.")

    # The two-slot pad is no clickpad: 66 mm tall, edge zones 7 mm wide, a lock-in after 300 ms.
    write("edge-bottom-scroll", "two-slot-touchpad", edge_stroke(800, 1930, 15, 0),
          "One finger along the bottom edge, 20 mm to the right, edge scrolling on.",
          method="edge")
    write("edge-right-scroll", "two-slot-touchpad", edge_stroke(2930, 400, 0, 12),
          "One finger down the right edge, 16 mm, edge scrolling on.", method="edge")
    write("edge-stroke-under-two-finger", "two-slot-touchpad", edge_stroke(800, 1930, 15, 0),
          "The bottom-edge stroke with two-finger scrolling: it moves the pointer.",
          method="twofinger")

    # Hands from the field: quick flicks that lift within libinput's tap timeout, a drag
    # continued with a second finger, a pinch, thumbs, palms and edges, on an i2c pad's timing.
    write("two-finger-flick-sideways", "pressure-clickpad", two_finger_flick(),
          "A quick two-finger flick to the right, lifted within 110 ms.")
    write("three-finger-flick-sideways", "clickpad", three_finger_flick(),
          "A quick three-finger flick to the right, lifted within 120 ms.")
    write("tap-and-drag-second-finger", "clickpad", tap_then_drag_with_second_finger(),
          "A tap, then a drag to the right that a second finger joins.")
    write("pinch-thumb-stops-half-way", "clickpad", pinch_thumb_stops(),
          "A pinch outwards whose thumb stops half-way while the index finger goes on.")
    write("thumb-lands-during-fast-scroll", "pressure-clickpad", thumb_lands_during_fast_scroll(),
          "A fast two-finger scroll down; a thumb lands mid-pad and rests there.")
    write("vertical-flick-slides-sideways", "clickpad", vertical_flick_slides_sideways(),
          "A fast flick down that slides to the right as the fingers lift.")
    write("sideways-scroll-then-pointer-back", "clickpad", sideways_scroll_then_pointer_back(),
          "A two-finger scroll to the right, then one finger moves the pointer back to the edge.")
    write("palm-settles-in-from-edge", "clickpad", palm_settles_in_at_30_degrees(False),
          "A palm settles in from the left edge at 30 degrees, rests, and a finger moves the "
          "pointer.")
    write("palm-wobbles-while-finger-moves", "clickpad", palm_settles_in_at_30_degrees(True),
          "A palm settles in from the left edge and wobbles: libinput lets it go, a scroll.")
    write("edge-flick-bottom", "two-slot-touchpad", edge_flick(),
          "A quick one-finger flick along the bottom edge, edge scrolling on.", method="edge")
    # libinput watches MSC_TIMESTAMP only where a quirk says so (Dell's i2c pads): without it
    # the waking sequence would be only a jump, discarded raw and through the filter alike.
    write("one-finger-below-minimum", "clickpad", one_finger_below_minimum(),
          "One finger partly off the pad's edges, landing as a waking i2c pad does.",
          override=["[Stillhand waking i2c pad]", "MatchName=Stillhand Test Clickpad",
                    "AttrMscTimestamp=watch"])
    write("protocol-a-sideways-scroll", "protocol-a-touchpad", protocol_a_sideways_scroll(),
          "Two fingers scroll 20 mm to the right on a protocol-A pad.")

    # Wheel mouse: each frame is (events...), ending with SYN_REPORT.
    frames = []
    for i in range(10):
        frames.append([(EV_REL, REL_X, 3), (EV_REL, REL_Y, -2)])
    for i in range(6):
        frames.append([(EV_REL, REL_WHEEL, 1), (EV_REL, REL_WHEEL_HI_RES, 120)])
    for i in range(16):  # a free-spinning hi-res wheel: vertical eighths, no detent
        frames.append([(EV_REL, REL_WHEEL_HI_RES, -15)])
        if i % 8 == 7:
            frames[-1] = [(EV_REL, REL_WHEEL, -1), (EV_REL, REL_WHEEL_HI_RES, -15)]
    for i in range(5):  # tilting the wheel sideways
        frames.append([(EV_REL, REL_HWHEEL, -1), (EV_REL, REL_HWHEEL_HI_RES, -120)])
    for i in range(4):  # sideways while moving: the motion stays
        frames.append([(EV_REL, REL_X, 2), (EV_REL, REL_HWHEEL_HI_RES, 60)])
    for i in range(4):  # mostly vertical with a sideways part
        frames.append([(EV_REL, REL_WHEEL_HI_RES, 120), (EV_REL, REL_HWHEEL_HI_RES, 30),
                       (EV_REL, REL_WHEEL, 1)])
    frames.append([(EV_MSC, MSC_SCAN, 0x90001), (EV_KEY, BTN_LEFT, 1)])
    frames.append([(EV_REL, REL_HWHEEL, 1), (EV_REL, REL_HWHEEL_HI_RES, 120)])
    frames.append([(EV_MSC, MSC_SCAN, 0x90001), (EV_KEY, BTN_LEFT, 0)])
    events, t = [], 1_000_000
    for fr in frames:
        for type_, code, value in fr:
            events.append((t, type_, code, value))
        events.append((t, EV_SYN, SYN_REPORT, 0))
        t += 8000
    write("wheel-mouse", "wheel-mouse", events,
          "Motion, vertical low- and hi-res wheel, sideways tilt, mixed frames and a click.")


if __name__ == "__main__":
    main()
