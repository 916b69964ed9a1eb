// Source-to-reader latency on three paths: a device read directly, a bare forwarder (grab,
// read, one write per frame to a uinput clone, on the same sd-event loop as the service, no
// filter), and the input service, each on a mouse of its own, the frames taking turns. Then
// the service and the bare forwarder again while this process's main loop (the app's GUI
// thread, which holds blocking) is blocked for 2 s in the middle of a 1,000-frame stream.
// A benchmark run, not a test: the figures are printed, never judged. Under TCG they only
// compare the paths.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <grp.h>
#include <libevdev/libevdev-uinput.h>
#include <poll.h>
#include <signal.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include "FrameForwarder.h"
#include "Guest.h"
#include "inputd/Protocol.h"
#include "inputd/SdEventIoWatcher.h"
#include "platform/linux/evdev/InputNodes.h"

namespace stillhand::guest {
namespace {

constexpr int kSamples = 2000;
constexpr int kWarmUp = 100;  // frames per path before the counted ones
const std::string kBarePhys = kTestForwarderPhys;

struct Run {
  std::vector<double> samples;  // microseconds per frame
  // Of each frame's time, the part until the kernel stamped the frame the reader got: on a
  // forwarded path, until the forwarder's write. The rest is the forwarder's work after its
  // write (it runs on until it sleeps, as the reader is woken while it runs) and the reader's.
  std::vector<double> untilWritten;
  int dropped = 0;  // SYN_DROPPED seen, plus frames that never arrived
};

// One path under test: frames go into `source`, and count once `reader` has their
// SYN_REPORT.
struct Path {
  VirtualDevice* source;
  std::string reader;
  Run run;
  int fd = -1;
};

// Frames written one at a time, taking turns between the paths, each timed until its reader
// has the frame: whatever else the host does then weighs on every path alike. The first
// `warmUp` frames of each path are not counted: they pay for code and data the guest has not
// touched yet, once. The main loop runs meanwhile, except for `blockFor` from frame `blockAt`
// on.
void measure(std::vector<Path*> paths, int frames, std::chrono::microseconds gap, int blockAt = -1,
             Ms blockFor = Ms(0), int warmUp = 0) {
  for (Path* p : paths) {
    p->fd = ::open(p->reader.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int clock = CLOCK_MONOTONIC;  // the clock `Clock` reads
    if (p->fd >= 0) ioctl(p->fd, EVIOCSCLOCKID, &clock);
    p->run.samples.reserve(static_cast<std::size_t>(frames));
    p->run.untilWritten.reserve(static_cast<std::size_t>(frames));
  }
  std::atomic<bool> done{false}, block{false};
  std::thread probe([&] {
    const Frame frame = wheel(1, 0);  // a vertical notch passes the filter whole
    for (int i = 0; i < frames; ++i) {
      if (i == blockAt) block = true;
      Path& path = *paths[static_cast<std::size_t>(i) % paths.size()];
      if (path.fd < 0) continue;
      input_event drain[64];
      while (::read(path.fd, drain, sizeof drain) > 0) {
      }
      const auto start = Clock::now();
      path.source->send(frame);
      bool got = false;
      timeval stamp{};
      while (!got) {
        pollfd p{path.fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) break;
        input_event e{};
        while (::read(path.fd, &e, sizeof e) == static_cast<ssize_t>(sizeof e)) {
          if (e.type == EV_SYN && e.code == SYN_REPORT && !got) {
            got = true;
            stamp = e.time;
          }
          if (e.type == EV_SYN && e.code == SYN_DROPPED) ++path.run.dropped;
        }
      }
      if (!got) {
        ++path.run.dropped;
        if (path.run.dropped > 20) break;  // this path is broken: no use waiting on it
        continue;
      }
      if (i >= warmUp * static_cast<int>(paths.size())) {
        const auto written = Clock::time_point(std::chrono::seconds(stamp.tv_sec) +
                                               std::chrono::microseconds(stamp.tv_usec));
        path.run.samples.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        path.run.untilWritten.push_back(
            std::chrono::duration<double, std::micro>(written - start).count());
      }
      std::this_thread::sleep_for(gap);
    }
    done = true;
  });
  while (!done) {
    if (block.exchange(false)) std::this_thread::sleep_for(blockFor);  // the GUI thread stalls
    loop().runOnce(20);
  }
  probe.join();
  for (Path* p : paths) {
    if (p->fd >= 0) ::close(p->fd);
  }
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

std::string bareCloneOf(const VirtualDevice& device) {
  for (const NodeEntry& e : listNodes()) {
    if (e.name == device.name() && e.phys.rfind(kBarePhys, 0) == 0) return e.node;
  }
  return {};
}

// Resident memory from smaps_rollup: the whole, and the anonymous part (the heap and
// stacks, what the service itself makes) apart from the mapped files (its libraries).
struct Resident {
  long rss = -1, anon = -1;
};
// A sum over every thread of a process, of what `count` reads from one thread's folder in
// /proc/PID/task (the process's own files count its first thread only, and the service
// forwards on a thread of its own).
template <typename T, typename Count>
T overThreads(pid_t pid, Count count) {
  T total = 0;
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    total += count(task.path());
  }
  return total;
}

// Context switches of a process so far: each is a wakeup.
long switches(pid_t pid) {
  return overThreads<long>(pid, [](const std::filesystem::path& task) {
    std::ifstream status(task / "status");
    std::string key;
    long total = 0, n = 0;
    while (status >> key) {
      if ((key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") &&
          status >> n) {
        total += n;
      }
    }
    return total;
  });
}

// A process's time on the CPU so far, in ns: the kernel's own and its program's.
double cpuNs(pid_t pid) {
  return overThreads<double>(pid, [](const std::filesystem::path& task) {
    std::ifstream sched(task / "schedstat");
    double ns = 0;
    sched >> ns;
    return ns;
  });
}

// The pages of its own address space (its code, libraries and data) a process touched since
// `forgetTouched`. Under TCG each costs a soft-TLB refill once the process is switched back
// in, which its instructions alone do not show.
void forgetTouched(pid_t pid) {
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "1";
}
long touchedPages(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long kb = 0;
  while (rollup >> key) {
    if (key == "Referenced:" && rollup >> kb) return kb / 4;
  }
  return -1;
}

Resident residentKb(pid_t pid) {
  Resident r;
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long kb = 0;
  while (rollup >> key) {
    if (key == "Rss:" && rollup >> kb) r.rss = kb;
    if (key == "Anonymous:" && rollup >> kb) r.anon = kb;
  }
  return r;
}

// Another user's Hold with a million entries, sent from a child; its answer's error name
// goes to `out` ("" when it was taken, which it must not be).
pid_t floodHold(int out) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  char answer[128] = "no answer";
  sd_bus* bus = nullptr;
  sd_bus_message* m = nullptr;
  sd_bus_error e = SD_BUS_ERROR_NULL;
  if (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0 &&
      sd_bus_open_system(&bus) >= 0 &&
      // Connected and past the bus's authentication first: building the message takes long
      // enough for the bus to drop a connection that has not authenticated yet.
      sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "GetId", nullptr, nullptr, "") >= 0 &&
      sd_bus_message_new_method_call(bus, &m, platform::inputd::kBusName,
                                     platform::inputd::kObjectPath, platform::inputd::kInterface,
                                     "Hold") >= 0 &&
      sd_bus_message_open_container(m, 'a', "{ss}") >= 0) {
    int rc = 0;
    for (int i = 0; i < 1'000'000 && rc >= 0; ++i)
      rc = sd_bus_message_append(m, "{ss}", "", "");
    if (rc >= 0) rc = sd_bus_message_close_container(m);
    const auto sent = Clock::now();
    if (rc >= 0) rc = sd_bus_call(bus, m, 60'000'000, &e, nullptr);
    std::snprintf(answer, sizeof answer, "%s after %.0f ms",
                  rc >= 0 ? "taken" : (e.name ? e.name : std::strerror(-rc)),
                  std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
  }
  [[maybe_unused]] auto n = ::write(out, answer, std::strlen(answer));
  _exit(0);
}

}  // namespace

// The bare forwarder: what the service does minus the filter, on the same loop.
int runForwarder(const std::string& node) {
  const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  libevdev* dev = nullptr;
  if (fd < 0 || ioctl(fd, EVIOCGRAB, 1) != 0 || libevdev_new_from_fd(fd, &dev) != 0) return 2;
  // Its output has no sideways wheel, so the service leaves it alone (the probe only turns
  // the vertical one).
  libevdev_disable_event_code(dev, EV_REL, REL_HWHEEL);
  libevdev_disable_event_code(dev, EV_REL, REL_HWHEEL_HI_RES);
  const int ufd = ::open("/dev/uinput", O_RDWR | O_CLOEXEC);
  libevdev_uinput* clone = nullptr;
  if (ufd < 0 || ioctl(ufd, UI_SET_PHYS, kBarePhys.c_str()) < 0 ||
      libevdev_uinput_create_from_device(dev, ufd, &clone) != 0) {
    return 2;
  }
  sd_event* event = nullptr;
  sd_event_default(&event);
  platform::inputd::SdEventIoWatcher watcher(event);
  testing::FrameForwarder forwarder;
  auto watch = watcher.watch(fd, [&] { forwarder.drain(fd, ufd); });
  sd_event_loop(event);
  return 0;
}

int runLatency() {
  std::printf("-- latency (source to reader, %d frames per path)\n", kSamples);
  VirtualDevice direct, bare, served, pad;
  std::string error;
  // The direct path's mouse has no sideways wheel, so the service leaves it alone.
  if (!direct.create(plainMouse(), error) ||
      !bare.create(hiResMouse("Stillhand Latency Bare"), error) ||
      !served.create(hiResMouse("Stillhand Latency Served"), error) ||
      !pad.create(clickpad("Stillhand Latency Pad"), error)) {
    std::printf("latency: %s\n", error.c_str());
    return 1;
  }
  settleUdev();

  // The bare forwarder takes its mouse first; the service then finds it busy and takes the
  // other mouse and the pad.
  std::fflush(stdout);
  const pid_t forwarder = fork();
  if (forwarder == 0) {
    char self[] = "/opt/stillhand/stillhand-guest", mode[] = "forward";
    std::string node = bare.node();
    char* argv[] = {self, mode, node.data(), nullptr};
    execv(argv[0], argv);
    _exit(127);
  }
  const bool bareUp = pumpUntil([&] { return !bareCloneOf(bare).empty(); }, Ms(10000));
  const bool servedUp = bareUp && startBlocking({&served, &pad});
  settleUdev();
  Path d{&direct, direct.node(), {}}, b{&bare, bareCloneOf(bare), {}},
      s{&served, cloneOf(served), {}};
  Path bb{&bare, b.reader, {}}, sb{&served, s.reader, {}};
  Path bf{&bare, b.reader, {}}, sf{&served, s.reader, {}};
  std::string floodAnswer;
  Resident rss;
  long idleWakeups = -1;
  double serviceCpuUs = 0, bareCpuUs = 0;
  long servicePages = -1, barePages = -1;
  if (servedUp) {
    rss = residentKb(servicePid());
    // Holding two devices with nothing moving: the service should sleep.
    const long before = switches(servicePid());
    pump(Ms(5000));
    idleWakeups = switches(servicePid()) - before;
    // Its pid asked once: each ask is a bus connection, which the service hears of.
    const pid_t service = servicePid();
    const double serviceNs = cpuNs(service), bareNs = cpuNs(forwarder);
    measure({&d, &b, &s}, 3 * (kWarmUp + kSamples), std::chrono::microseconds(500), -1, Ms(0),
            kWarmUp);
    serviceCpuUs = (cpuNs(service) - serviceNs) / (kWarmUp + kSamples) / 1000;
    bareCpuUs = (cpuNs(forwarder) - bareNs) / (kWarmUp + kSamples) / 1000;
    // One frame down each path, a few times: the fewest pages is the frame's own (a bus
    // message or a timer may come in between once).
    for (int i = 0; i < 3; ++i) {
      forgetTouched(service);
      forgetTouched(forwarder);
      Path d1{&direct, d.reader, {}}, b1{&bare, b.reader, {}}, s1{&served, s.reader, {}};
      measure({&d1, &b1, &s1}, 3, std::chrono::microseconds(500));
      const long sp = touchedPages(service), bp = touchedPages(forwarder);
      servicePages = servicePages < 0 ? sp : std::min(servicePages, sp);
      barePages = barePages < 0 ? bp : std::min(barePages, bp);
    }
    // 1,000 frames through the service (and as many through the bare forwarder), 2 ms
    // apart; the main loop stalls for 2 s from the 500th on.
    measure({&bb, &sb}, 2000, std::chrono::microseconds(2000), 500, Ms(2000));
    // Frames through both while another user's million-entry Hold reaches the service and
    // is refused, for as long as that takes.
    int fds[2];
    if (pipe(fds) == 0) {
      const pid_t flooder = floodHold(fds[1]);
      close(fds[1]);
      const auto began = Clock::now();
      while (waitpid(flooder, nullptr, WNOHANG) == 0 && Clock::now() - began < Ms(120000))
        measure({&bf, &sf}, 200, std::chrono::microseconds(2000));
      char answer[128] = {};
      [[maybe_unused]] auto n = ::read(fds[0], answer, sizeof answer - 1);
      close(fds[0]);
      kill(flooder, SIGKILL);
      waitpid(flooder, nullptr, 0);
      floodAnswer = answer;
    }
  }
  stopBlocking();
  kill(forwarder, SIGTERM);
  waitpid(forwarder, nullptr, 0);

  if (d.run.samples.size() != kSamples || b.run.samples.size() != kSamples ||
      s.run.samples.size() != kSamples || sb.run.samples.empty() || bb.run.samples.empty()) {
    std::printf("latency: incomplete (%zu, %zu, %zu, %zu and %zu samples)\n", d.run.samples.size(),
                b.run.samples.size(), s.run.samples.size(), bb.run.samples.size(),
                sb.run.samples.size());
    return 1;
  }
  const auto line = [](const char* what, const Run& r) {
    std::printf("LATENCY %-30s p50 %7.1f us  p99 %7.1f us  (written after p50 %6.1f us)\n", what,
                percentile(r.samples, 0.5), percentile(r.samples, 0.99),
                percentile(r.untilWritten, 0.5));
  };
  line("direct", d.run);
  line("bare forwarder", b.run);
  line("service", s.run);
  line("bare forwarder, main blocked", bb.run);
  line("service, main blocked", sb.run);
  const auto worst = [](const Run& r) {
    return r.samples.empty() ? 0.0 : *std::max_element(r.samples.begin(), r.samples.end());
  };
  // The bare forwarder shares the guest's one CPU with the Hold's sender and the bus too:
  // what the service adds is the difference.
  std::printf(
      "LATENCY during another user's 1,000,000-entry Hold (%s), over %zu frames: service p50 "
      "%.1f us, p99 %.1f us, worst %.1f us; bare forwarder p50 %.1f us, p99 %.1f us, worst "
      "%.1f us; dropped %d\n",
      floodAnswer.c_str(), sf.run.samples.size(), percentile(sf.run.samples, 0.5),
      percentile(sf.run.samples, 0.99), worst(sf.run), percentile(bf.run.samples, 0.5),
      percentile(bf.run.samples, 0.99), worst(bf.run), sf.run.dropped);
  std::printf("LATENCY service RSS %ld kB (%ld kB anonymous) holding two devices\n", rss.rss,
              rss.anon);
  std::printf(
      "LATENCY per frame on the CPU: service %.1f us, touching %ld pages of its own; bare "
      "forwarder %.1f us, %ld pages\n",
      serviceCpuUs, servicePages, bareCpuUs, barePages);
  std::printf("LATENCY service wakeups in 5 s holding two devices, no input: %ld\n", idleWakeups);
  const auto ratio = [](const Run& x, const Run& y, double p) {
    return percentile(x.samples, p) / percentile(y.samples, p);
  };
  std::printf(
      "LATENCY-LINE tap/bare p50 %.2f p99 %.2f; blocked-main tap/bare p99 %.2f; dropped %d\n",
      ratio(s.run, b.run, 0.5), ratio(s.run, b.run, 0.99), ratio(sb.run, bb.run, 0.99),
      s.run.dropped + sb.run.dropped);
  return 0;
}

}  // namespace stillhand::guest
