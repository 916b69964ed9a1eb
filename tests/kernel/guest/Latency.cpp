// Source-to-reader latency: a frame written to a source device until a reader has it, on an
// ungrabbed device and through the tap (grab, filter, clone). A benchmark run, not a test:
// the figures are printed, never judged. Under TCG they only compare the two paths.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "Guest.h"

namespace stillhand::guest {
namespace {

constexpr int kSamples = 2000;

// Microseconds per round, measured on a thread while the main loop runs the tap.
std::vector<double> measure(VirtualDevice& source, const std::string& readerNode) {
  std::vector<double> samples;
  const int fd = ::open(readerNode.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return samples;
  samples.reserve(kSamples);
  std::atomic<bool> done{false};
  std::thread probe([&] {
    const Frame frame = wheel(1, 0);  // a vertical notch passes the filter whole
    for (int i = 0; i < kSamples; ++i) {
      input_event drain[64];
      while (::read(fd, drain, sizeof drain) > 0) {
      }
      const auto start = Clock::now();
      source.send(frame);
      bool got = false;
      while (!got) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) break;
        input_event e{};
        while (::read(fd, &e, sizeof e) == static_cast<ssize_t>(sizeof e)) {
          if (e.type == EV_SYN && e.code == SYN_REPORT) got = true;
        }
      }
      if (!got) break;
      samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    done = true;
  });
  while (!done)
    loop().runOnce(20);
  probe.join();
  ::close(fd);
  return samples;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

}  // namespace

int runLatency() {
  std::printf("-- latency (source to reader, %d frames each)\n", kSamples);
  VirtualDevice source;
  std::string error;
  if (!source.create(hiResMouse("Stillhand Latency Mouse"), error)) {
    std::printf("latency: %s\n", error.c_str());
    return 1;
  }
  settleUdev();
  const auto plain = measure(source, source.node());
  std::vector<double> filtered;
  if (startBlocking({&source})) filtered = measure(source, cloneOf(source));
  stopBlocking();
  if (plain.size() != kSamples || filtered.size() != kSamples) {
    std::printf("latency: incomplete (%zu and %zu samples)\n", plain.size(), filtered.size());
    return 1;
  }
  const double p50a = percentile(plain, 0.5), p99a = percentile(plain, 0.99);
  const double p50b = percentile(filtered, 0.5), p99b = percentile(filtered, 0.99);
  std::printf("LATENCY ungrabbed     p50 %.1f us  p99 %.1f us\n", p50a, p99a);
  std::printf("LATENCY through tap   p50 %.1f us  p99 %.1f us\n", p50b, p99b);
  std::printf("LATENCY ratio         p50 %.2f  p99 %.2f\n", p50b / p50a, p99b / p99a);
  return 0;
}

}  // namespace stillhand::guest
