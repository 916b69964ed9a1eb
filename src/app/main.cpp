// stillhand: the program's entry.
#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "platform/MainQueue.h"
#include "updater/CheckCommand.h"
#include "updater/Updater.h"
#include "updater/Version.h"

namespace {

constexpr const char* kUsage =
    "Usage: stillhand [--check-updates | --version | --help]\n"
    "\n"
    "Stillhand stops sideways touchpad swipes and sideways scrolling while it is on.\n"
    "\n"
    "  --check-updates  check the update feed once, print the outcome and exit:\n"
    "                   0 when the feed was reached, 1 when not\n"
    "  --version        print the version\n"
    "  --help           show this text\n";

int checkUpdates(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  stillhand::platform::mainQueue().async([] {
    stillhand::runCheckCommand(stillhand::Updater::shared(), stillhand::platform::mainQueue(),
                               std::cout, [](int status) { QCoreApplication::exit(status); });
  });
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--check-updates") == 0) return checkUpdates(argc, argv);
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("Stillhand %.*s\n", static_cast<int>(stillhand::runningVersion().size()),
                stillhand::runningVersion().data());
    return 0;
  }
  // Until the tray app lives here, a plain start shows what the program can do.
  if (argc == 1 ||
      (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::fputs(kUsage, stderr);
  return 2;
}
