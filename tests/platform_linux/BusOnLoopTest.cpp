// The service's bus driven on its loop by BusOnLoop, against a peer on sd-bus's own
// attachment to the same loop: whatever the bus wants (input, output, a timeout) is asked for
// after each message, before the first turn and when told, and nothing else is needed.
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include "BusDaemon.h"
#include "TempDir.h"
#include "inputd/BusOnLoop.h"

namespace stillhand::platform::inputd {
namespace {

constexpr const char* kPath = "/io/stillhand/Test";
constexpr const char* kIface = "io.stillhand.Test";
constexpr std::size_t kBig = 8 << 20;  // far more than a socket takes at once

sd_bus* openBus() {
  sd_bus* bus = nullptr;
  return sd_bus_open_user(&bus) >= 0 ? bus : nullptr;
}

// Runs `f` once on the loop's next turn, as a loop callback of the service does.
void onNextTurn(sd_event* event, std::function<void()> f) {
  auto* held = new std::function<void()>(std::move(f));
  sd_event_source* source = nullptr;
  sd_event_add_defer(
      event, &source,
      [](sd_event_source* s, void* userdata) {
        auto* g = static_cast<std::function<void()>*>(userdata);
        (*g)();
        delete g;
        sd_event_source_disable_unref(s);
        return 0;
      },
      held);
}

class BusOnLoopTest : public ::testing::Test {
 protected:
  BusOnLoopTest() : daemon(root.write("bus.conf", test::openBusConfig("session")).string(), true) {
    sd_event_new(&event);
    driven = openBus();
    peer = openBus();
    sd_bus_attach_event(peer, event, SD_EVENT_PRIORITY_NORMAL);
  }
  ~BusOnLoopTest() override {
    loop.reset();
    sd_bus_flush_close_unref(driven);
    sd_bus_flush_close_unref(peer);
    sd_event_unref(event);
  }

  void drive() { loop = std::make_unique<BusOnLoop>(driven, event, SD_EVENT_PRIORITY_NORMAL); }
  // Turns the loop until `done`; gives up after 20 s (a stalled bus), which is a failure.
  template <typename F>
  bool runUntil(F done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < end)
      sd_event_run(event, 50'000);
    return done();
  }
  // Counts the test signals `bus` receives, and the size of the last one's payload.
  void listen(sd_bus* bus) {
    sd_bus_match_signal(
        bus, nullptr, nullptr, kPath, kIface, "Ping",
        [](sd_bus_message* m, void* userdata, sd_bus_error*) {
          auto& self = *static_cast<BusOnLoopTest*>(userdata);
          const void* data = nullptr;
          std::size_t size = 0;
          if (sd_bus_message_read_array(m, 'y', &data, &size) >= 0) self.received = size;
          ++self.signals;
          if (self.onSignal) self.onSignal();
          return 0;
        },
        this);
  }
  static int ping(sd_bus* bus, std::size_t size) {
    const std::vector<std::uint8_t> payload(size, 0x5a);
    sd_bus_message* m = nullptr;
    int rc = sd_bus_message_new_signal(bus, &m, kPath, kIface, "Ping");
    if (rc >= 0) rc = sd_bus_message_append_array(m, 'y', payload.data(), payload.size());
    if (rc >= 0) rc = sd_bus_send(bus, m, nullptr);
    sd_bus_message_unref(m);
    return rc;
  }
  // A call to the bus itself, answered after everything `bus` sent before it was routed.
  static int roundTrip(sd_bus* bus) {
    return sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "GetId", nullptr, nullptr, "");
  }

  testing::TempDir root;
  test::BusDaemon daemon;
  sd_event* event = nullptr;
  sd_bus* driven = nullptr;
  sd_bus* peer = nullptr;
  std::unique_ptr<BusOnLoop> loop;
  int signals = 0;
  std::size_t received = 0;
  std::function<void()> onSignal;
};

TEST_F(BusOnLoopTest, DispatchesWhatASynchronousCallReadAheadBeforeTheLoopTurned) {
  listen(driven);
  drive();
  for (int i = 0; i < 3; ++i)
    ASSERT_GE(ping(peer, 1), 0);
  // The peer's reply comes after the bus has routed its signals; the driven connection's
  // own call then reads them ahead of its reply, into its queue, with no input left behind.
  ASSERT_GE(roundTrip(peer), 0);
  ASSERT_GE(roundTrip(driven), 0);
  EXPECT_TRUE(runUntil([&] { return signals == 3; })) << signals << " of 3 signals dispatched";
}

// A message the socket can't take at once is written out as the peer reads, whether it was
// sent while the bus dispatched or from another loop callback that says so.
TEST_F(BusOnLoopTest, WritesOutMessagesLargerThanTheSocketTakes) {
  static const sd_bus_vtable vtable[] = {SD_BUS_VTABLE_START(0),
                                         SD_BUS_METHOD(
                                             "Big", "", "ay",
                                             [](sd_bus_message* m, void*, sd_bus_error*) {
                                               sd_bus_message* reply = nullptr;
                                               const std::vector<std::uint8_t> payload(kBig, 0xa5);
                                               int rc = sd_bus_message_new_method_return(m, &reply);
                                               if (rc >= 0)
                                                 rc = sd_bus_message_append_array(
                                                     reply, 'y', payload.data(), kBig);
                                               if (rc >= 0)
                                                 rc = sd_bus_send(nullptr, reply, nullptr);
                                               sd_bus_message_unref(reply);
                                               return rc;
                                             },
                                             0),
                                         SD_BUS_VTABLE_END};
  ASSERT_GE(sd_bus_add_object_vtable(driven, nullptr, kPath, kIface, vtable, this), 0);
  const char* drivenName = nullptr;
  ASSERT_GE(sd_bus_get_unique_name(driven, &drivenName), 0);
  // A small send buffer, so the socket takes the message in many pieces.
  const int small = 4096;
  ASSERT_EQ(setsockopt(sd_bus_get_fd(driven), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  listen(peer);
  drive();

  std::size_t answer = 0;
  ASSERT_GE(sd_bus_call_method_async(
                peer, nullptr, drivenName, kPath, kIface, "Big",
                [](sd_bus_message* m, void* userdata, sd_bus_error*) {
                  const void* data = nullptr;
                  std::size_t size = 0;
                  if (sd_bus_message_read_array(m, 'y', &data, &size) >= 0) {
                    *static_cast<std::size_t*>(userdata) = size;
                  }
                  return 0;
                },
                &answer, ""),
            0);
  EXPECT_TRUE(runUntil([&] { return answer == kBig; })) << "a reply sent while dispatching";

  onNextTurn(event, [&] {
    ping(driven, kBig);
    loop->changed();
  });
  EXPECT_TRUE(runUntil([&] { return received == kBig; })) << "a signal sent from the loop";
}

// Its own calls that nobody answers end with their timeout, made while the bus dispatched
// or from another loop callback that says so.
TEST_F(BusOnLoopTest, ItsUnansweredCallsTimeOut) {
  // A connection that never reads: calls to it wait for their timeout.
  sd_bus* silent = openBus();
  ASSERT_NE(silent, nullptr);
  const char* silentName = nullptr;
  ASSERT_GE(sd_bus_get_unique_name(silent, &silentName), 0);
  std::vector<std::string> answers;
  const auto call = [&] {
    sd_bus_message* m = nullptr;
    sd_bus_message_new_method_call(driven, &m, silentName, kPath, kIface, "Anything");
    sd_bus_call_async(
        driven, nullptr, m,
        [](sd_bus_message* reply, void* userdata, sd_bus_error*) {
          const sd_bus_error* e = sd_bus_message_get_error(reply);
          static_cast<std::vector<std::string>*>(userdata)->push_back(e && e->name ? e->name
                                                                                   : "answered");
          return 0;
        },
        &answers, 100'000);
    sd_bus_message_unref(m);
  };
  listen(driven);
  onSignal = call;
  drive();
  ASSERT_GE(ping(peer, 1), 0);
  EXPECT_TRUE(runUntil([&] { return answers.size() == 1; })) << "a call made while dispatching";
  onNextTurn(event, [&] {
    call();
    loop->changed();
  });
  EXPECT_TRUE(runUntil([&] { return answers.size() == 2; })) << "a call made from the loop";
  EXPECT_EQ(answers, (std::vector<std::string>{SD_BUS_ERROR_NO_REPLY, SD_BUS_ERROR_NO_REPLY}));
  sd_bus_close_unref(silent);
}

// However many messages wait, the devices' sources (more important) get a turn after each:
// the input loop never waits on the bus for longer than one message.
TEST_F(BusOnLoopTest, HandsTheLoopBackAfterEachMessage) {
  // A device that has a frame ready after every bus message.
  const int device = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  int frames = 0;
  sd_event_source* source = nullptr;
  ASSERT_GE(sd_event_add_io(
                event, &source, device, EPOLLIN,
                [](sd_event_source*, int fd, uint32_t, void* userdata) {
                  std::uint64_t n = 0;
                  [[maybe_unused]] auto r = ::read(fd, &n, sizeof n);
                  ++*static_cast<int*>(userdata);
                  return 0;
                },
                &frames),
            0);
  sd_event_source_set_priority(source, SD_EVENT_PRIORITY_IMPORTANT);
  int waited = 0;  // messages handled while a frame was still waiting
  onSignal = [&] {
    if (frames < signals - 1) ++waited;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(device, &one, sizeof one);
  };
  listen(driven);
  drive();
  constexpr int kMessages = 50;
  for (int i = 0; i < kMessages; ++i)
    ASSERT_GE(ping(peer, 64), 0);
  // Answered once the bus has routed them all: every one waits before the loop turns.
  ASSERT_GE(roundTrip(peer), 0);
  EXPECT_TRUE(runUntil([&] { return signals == kMessages; }));
  EXPECT_EQ(waited, 0) << "bus messages handled while a frame waited";
  sd_event_source_disable_unref(source);
  ::close(device);
}

}  // namespace
}  // namespace stillhand::platform::inputd
