// What following the desktop's scroll methods costs when something changed: reading KWin's
// kcminputrc anew and choosing the map for a laptop's devices. Nothing runs when nothing
// changed (the readers wait on fds), so these are the whole price of a change.
#include <fstream>
#include <sstream>

#include <benchmark/benchmark.h>

#include "platform/linux/inputd/DesktopScrollMethods.h"
#include "platform/linux/scrollsettings/KdeInputFiles.h"

namespace {

using namespace stillhand::platform;

const std::string kFixture = std::string(STILLHAND_SCROLL_DATA) + "/kcminputrc";

std::string text() {
  std::ifstream file(kFixture);
  std::stringstream out;
  out << file.rdbuf();
  return out.str();
}

const std::vector<inputd::DeviceReport> kDevices = {
    {"/dev/input/event5", "ELAN1300:00 04F3:3057 Touchpad", "touchpad", "taken", "", ""},
    {"/dev/input/event6", "TPPS/2 Elan TrackPoint", "pointing stick", "taken", "", ""},
    {"/dev/input/event7", "Logitech USB Optical Mouse", "sideways wheel", "taken", "", ""},
    {"/dev/input/event8", "Another Touchpad", "touchpad", "taken", "", ""},
};

void ParseKcminputrc(benchmark::State& state) {
  const std::string rc = text();
  for (auto _ : state) {
    inputd::KdeInputConfig config;
    inputd::parseKcminputrc(rc, config);
    benchmark::DoNotOptimize(config);
  }
}
BENCHMARK(ParseKcminputrc);

// A change as the app meets it: the file read again, the map chosen again.
void KdeChangeToMap(benchmark::State& state) {
  for (auto _ : state) {
    scrollsettings::KdeInputFiles files({kFixture}, nullptr, nullptr);
    inputd::DesktopSettings s;
    s.desktop = inputd::Desktop::kde;
    s.kde = files.config();
    benchmark::DoNotOptimize(inputd::scrollMethodsFor(kDevices, s));
  }
}
BENCHMARK(KdeChangeToMap);

// Every Devices signal of the service is checked against the map handed over last.
void MapForDevices(benchmark::State& state) {
  inputd::DesktopSettings s;
  s.desktop = inputd::Desktop::gnome;
  s.gnomeTouchpad = "edge";
  s.gnomePointingStick = "button";
  s.x11 = {{"Logitech USB Optical Mouse", "none"}};
  for (auto _ : state)
    benchmark::DoNotOptimize(inputd::scrollMethodsFor(kDevices, s));
}
BENCHMARK(MapForDevices);

}  // namespace

BENCHMARK_MAIN();
