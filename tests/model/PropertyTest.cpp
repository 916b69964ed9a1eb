// Thousands of random operations on the fakes, with the model's invariants checked after
// every step. A failure prints the seed and the steps that led to it.
#include <random>
#include <sstream>

#include "ModelFixture.h"

namespace stillhand::testing {
namespace {

using Property = ModelFixture;

// Values run from 0 without gaps, and count bounds the random choice. A new operation goes before
// count and needs a case in step().
enum class Op {
  switchOn,
  switchOff,
  press,
  advance,
  flipAccess,
  flipTap,
  refresh,
  startRecording,
  cancelRecording,
  typeKey,
  loseFocus,
  flipMonitor,
  flipTaken,
  count
};

// One seeded run over the fixture's current model. The caller alternates step() and broken(), and
// history() supplies the trail for the failure message.
class RandomRun {
 public:
  RandomRun(Property& t, std::uint32_t seed) : t_(t), rng_(seed) {}

  void step() {
    // pick includes both ends, so the bound is count - 1 and the sentinel itself is never drawn.
    const auto op = static_cast<Op>(pick(0, static_cast<int>(Op::count) - 1));
    Model& m = t_.model();
    switch (op) {
      case Op::switchOn:
        log("setEnabled(true)");
        m.setEnabled(true);
        break;
      case Op::switchOff:
        log("setEnabled(false)");
        m.setEnabled(false);
        break;
      case Op::press:
        log("press");
        // The result is dropped on purpose: during a recording or after a refusal nothing is
        // registered, and the press finds no one.
        t_.pressShortcut();
        break;
      case Op::advance: {
        // At most 2500 ms, so the update check due after 3000 ms takes at least two advances and
        // other operations can fall in between.
        const int ms = pick(0, 2500);
        log("advance " + std::to_string(ms));
        t_.queue.advance(Duration(ms));
        break;
      }
      case Op::flipAccess:
        // Only the fake's flag changes here. The invariants must hold even before the model has
        // had a chance to notice.
        t_.access.granted = !t_.access.granted;
        log(std::string("access ") + (t_.access.granted ? "granted" : "withdrawn"));
        break;
      case Op::flipTap:
        t_.tap.refuse = !t_.tap.refuse;
        log(std::string("tap ") + (t_.tap.refuse ? "refused" : "allowed"));
        break;
      case Op::refresh:
        log("refreshPermission");
        m.refreshPermission();
        break;
      case Op::startRecording:
        log("startRecording");
        m.startRecording();
        break;
      case Op::cancelRecording:
        log("cancelRecording");
        m.cancelRecording();
        break;
      case Op::typeKey: {
        static constexpr std::uint16_t keys[] = {37, 40, 53, 49, 96, 115, 18};
        // The shift puts 0 to 15 into bits 17 to 20, so every combination from none to 0x1E0000
        // can occur, while the caps lock flag in bit 16 stays clear. The 6 is the last index of
        // keys and must follow the array. Braces evaluate left to right, so the key is always
        // drawn before the flags.
        const KeyDown key{keys[pick(0, 6)], static_cast<std::uint32_t>(pick(0, 15)) << 17};
        log("type " + std::to_string(key.keyCode) + " flags " + std::to_string(key.modifierFlags));
        t_.monitor.type(key);
        break;
      }
      case Op::loseFocus:
        log("lose focus");
        t_.activity.resignActive();
        break;
      case Op::flipMonitor:
        t_.monitor.refuse = !t_.monitor.refuse;
        log(std::string("monitor ") + (t_.monitor.refuse ? "refused" : "allowed"));
        break;
      case Op::flipTaken:
        if (t_.hotKeys.takenByOthers.empty()) {
          // The default shortcut and Super+K become taken. A registration already held stays, so
          // the refusal shows only at the next attempt to register.
          t_.hotKeys.takenByOthers = {{37, 6400}, {40, 0x100}};
        } else {
          t_.hotKeys.takenByOthers.clear();
        }
        log("taken by others: " + std::to_string(t_.hotKeys.takenByOthers.size()));
        break;
      case Op::count:
        break;
    }
  }

  // Empty when every invariant holds.
  std::string broken() const {
    // Collects all violations instead of stopping at the first, since one wrong transition often
    // breaks several rules.
    const Model& m = t_.model();
    std::ostringstream out;
    const int timers = t_.queue.liveTimers();
    // A poll runs exactly while permission is needed. The second test matters for two polls with
    // needsPermission false: there both sides of the first comparison are false and it would pass.
    // The deferred update check doesn't count as a live timer.
    if (m.needsPermission() != (timers == 1) || timers > 1) {
      out << "needsPermission " << m.needsPermission() << " with " << timers << " polls; ";
    }
    if (m.enabled() && m.needsPermission()) out << "enabled and needsPermission together; ";
    if (m.enabled() != t_.blocker.running()) {
      out << "enabled " << m.enabled() << " but blocker running " << t_.blocker.running() << "; ";
    }
    if (t_.tap.live != (t_.blocker.running() ? 1 : 0)) out << t_.tap.live << " live taps; ";
    const BlockingState expected = m.enabled()           ? BlockingState::on
                                   : m.needsPermission() ? BlockingState::waiting
                                                         : BlockingState::off;
    if (m.blockingState() != expected) out << "state " << toString(m.blockingState()) << "; ";

    if (!m.shortcut()) out << "no shortcut; ";
    const auto registered = t_.hotKeys.registered();
    // A recording may have no monitor at all, because the fake can refuse one, but never more than
    // one.
    if (m.recording()) {
      if (!registered.empty()) out << "hot key registered while recording; ";
      if (t_.monitor.installed() > 1) out << t_.monitor.installed() << " monitors; ";
    } else {
      if (t_.monitor.installed() != 0) out << "monitor left installed; ";
      if (m.shortcut()) {
        const std::vector<fake::FakeHotKeyService::Combination> current{
            {m.shortcut()->keyCode, m.shortcut()->modifiers}};
        // With an error nothing may be registered; without one the list must be exactly the
        // current shortcut. A leftover such as {40, 256} beside {37, 6400} therefore fails too.
        if (m.error() ? !registered.empty() : registered != current) {
          out << "registration does not match shortcut and error; ";
        }
      }
    }
    if (t_.monitor.unknownRemovals || t_.hotKeys.unknownUnregisters) out << "stale release; ";
    return out.str();
  }

  std::string history() const { return history_.str(); }

 private:
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  void log(const std::string& line) { history_ << "  " << line << "\n"; }

  Property& t_;
  std::mt19937 rng_;
  std::ostringstream history_;
};

TEST_F(Property, InvariantsHoldAfterEveryRandomStep) {
  for (const std::uint32_t seed : {1u, 2u, 3u, 20240607u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    make();
    RandomRun run(*this, seed);
    for (int step = 0; step < 5000; ++step) {
      run.step();
      const std::string broken = run.broken();
      // The assertion leaves the test at the first broken step, so the printed history ends with
      // the operation that caused it.
      ASSERT_TRUE(broken.empty()) << "after step " << step << ": " << broken << "\nsteps:\n"
                                  << run.history();
    }
    destroy();
    // The fakes outlive each model, so their switches go back to the defaults for the next seed.
    // The store is not cleared: the next model starts with the shortcut this run saved last.
    blocker.stop();  // a model leaves the blocker as it was
    access = {};
    tap.refuse = false;
    monitor.refuse = false;
    hotKeys.takenByOthers.clear();
  }
}

}  // namespace
}  // namespace stillhand::testing
