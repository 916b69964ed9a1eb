// The bus connection driven on the service's sd-event loop without sd_bus_attach_event.
//
// sd-bus's own attachment asks the bus for its poll events and next timeout from a prepare
// callback that sd-event runs before every loop turn, input frames included; that was the
// largest share of what the service spent per frame beyond the forwarding itself. The bus's
// wishes change only when sd-bus is called, so here they are asked for only then:
//   - after every message the bus dispatches (its io or timer source fired): replies,
//     signals and calls made by its handlers are covered;
//   - once before the first turn: whatever was sent or queued (synchronous calls read other
//     messages ahead) before the loop ran;
//   - after `changed()`, which whoever calls sd-bus outside the bus's own dispatch must
//     call. Forgetting it would leave a partly written message or an async call's timeout
//     waiting until the bus next has input, so such calls are kept few and named where the
//     service makes them.
// Messages are dispatched one per turn, as sd-bus's attachment does, so a flood of bus
// traffic never keeps the input devices waiting longer than one message.
#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

namespace stillhand::platform::inputd {

class BusOnLoop {
 public:
  // Drives `bus` on `event` at `priority` until destroyed. The bus must not be attached to
  // an event loop already.
  BusOnLoop(sd_bus* bus, sd_event* event, int priority);
  ~BusOnLoop();
  BusOnLoop(const BusOnLoop&) = delete;
  BusOnLoop& operator=(const BusOnLoop&) = delete;

  // Whether the sources could be made; the bus is not driven otherwise.
  [[nodiscard]] bool ok() const { return io_ && timer_ && soon_; }
  // Something was sent or called on the bus outside its dispatch: its events and timeout
  // are asked for again before the loop next sleeps.
  void changed();

 private:
  static int onIo(sd_event_source*, int, uint32_t, void* userdata);
  static int onTime(sd_event_source*, uint64_t, void* userdata);
  static int onSoon(sd_event_source*, void* userdata);
  void process();
  void refresh();

  sd_bus* bus_;
  sd_event_source* io_ = nullptr;
  sd_event_source* timer_ = nullptr;
  sd_event_source* soon_ = nullptr;
  int fd_ = -1;
};

}  // namespace stillhand::platform::inputd
