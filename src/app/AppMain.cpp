#include "app/AppMain.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <cstdio>
#include <sstream>
#include <string_view>
#include <vector>

#include "app/CommandLine.h"
#include "app/FreeMemory.h"
#include "app/HelpPage.h"
#include "app/Instance.h"
#include "app/StillhandApp.h"
#include "inputd/Protocol.h"
#include "model/Model.h"
#include "platform/MainQueue.h"
#include "platform/RunningApp.h"
#include "platform/linux/inputd/Client.h"
#include "updater/CheckCommand.h"
#include "updater/Updater.h"
#include "updater/Version.h"

namespace stillhand::app {
namespace {

int checkUpdates(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Gathered, then printed: no <iostream> in the program, whose static set-up of the
  // standard streams every start of the tray app would pay for in memory.
  std::ostringstream out;
  platform::mainQueue().async([&out] {
    runCheckCommand(Updater::shared(), platform::mainQueue(), out,
                    [](int status) { QCoreApplication::exit(status); });
  });
  const int status = app.exec();
  std::fputs(out.str().c_str(), stdout);
  return status;
}

// --devices: asks the input service (starting it, where it is installed), not the running
// copy, so that it works whether Stillhand runs or not.
int printDevices() {
  std::string error;
  const auto devices = platform::inputd::serviceDevices(error);
  if (!devices) {
    std::fprintf(stderr, "stillhand: can't reach the input service %s: %s\n",
                 platform::inputd::kBusName, error.c_str());
    return 1;
  }
  std::vector<DeviceLine> lines;
  lines.reserve(devices->size());
  for (const auto& d : *devices)
    lines.push_back(
        {d.node, d.name, d.kind, d.state, d.clone, d.method, d.click, d.tap, d.drag, d.dragLock});
  std::fputs(devicesText(lines).c_str(), stdout);
  return 0;
}

// --toggle, --on, --off and --status: a call to the running copy.
int callRunningCopy(CommandKind kind, int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QString method;
  QVariantList args;
  switch (kind) {
    case CommandKind::toggle:
      method = QStringLiteral("Toggle");
      break;
    case CommandKind::on:
    case CommandKind::off:
      method = QStringLiteral("SetEnabled");
      args << QVariant(kind == CommandKind::on);
      break;
    case CommandKind::status:
      method = QStringLiteral("Status");
      break;
    case CommandKind::run:
    case CommandKind::login:
    case CommandKind::checkUpdates:
    case CommandKind::devices:
    case CommandKind::version:
    case CommandKind::help:
    case CommandKind::usageError:
      std::fprintf(stderr, "stillhand: bug: %d is no call to the running copy\n",
                   static_cast<int>(kind));
      return 2;
  }
  const InstanceReply reply = callInstance(QDBusConnection::sessionBus(), method, args);
  switch (reply.kind) {
    case InstanceReply::Kind::ok:
      std::printf("%s\n", qPrintable(reply.text));
      if (kind == CommandKind::status) return 0;
      return switchExitStatus(kind, reply.text.toStdString());
    case InstanceReply::Kind::notRunning:
      std::printf("%.*s\n", static_cast<int>(kNotRunningText.size()), kNotRunningText.data());
      return 1;
    case InstanceReply::Kind::failed:
      break;
  }
  std::fprintf(stderr, "stillhand: the running copy did not answer: %s\n", qPrintable(reply.text));
  return 1;
}

int runApp(int argc, char** argv, bool atLogin) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Stillhand"));
  QApplication::setDesktopFileName(QStringLiteral("io.stillhand.Stillhand"));
  // The tray icon and the panel come and go; only quitting ends the program.
  QApplication::setQuitOnLastWindowClosed(false);
  applyPanelStyle();

  // Calls are answered from the event loop, by which time `shell` is set.
  StillhandApp* shell = nullptr;
  InstanceService service({
      .status = [&shell] { return shell->status(); },
      .setEnabled =
          [&shell](bool on) {
            shell->model().setEnabled(on);
            return shell->status();
          },
      .toggle =
          [&shell] {
            shell->model().setEnabled(!shell->model().enabled());
            return shell->status();
          },
      .showPanel = [&shell] { shell->showPanel(); },
  });
  QDBusConnection bus = QDBusConnection::sessionBus();
  QString why;
  switch (claimInstance(bus, service, why)) {
    case Claim::owned:
      break;
    case Claim::taken: {
      // Another copy runs: show its panel rather than start again.
      const InstanceReply reply = callInstance(bus, QStringLiteral("ShowPanel"));
      if (reply.kind == InstanceReply::Kind::ok) return 0;
      std::fprintf(stderr, "stillhand: another copy runs but did not answer: %s\n",
                   qPrintable(reply.text));
      return 1;
    }
    case Claim::failed:
      std::fprintf(stderr,
                   "stillhand: %s; running without it, so \"stillhand --toggle\" and the "
                   "other options can't reach this copy\n",
                   qPrintable(why));
      break;
  }

  Model::configure([] {
    Updater& updater = Updater::shared();
    // A check or a download leaves its buffers freed once it ends: hand them back then.
    // Told before each change, so looked at once it is made.
    static const auto settled = updater.subscribe([&updater] {
      platform::mainQueue().async([&updater] {
        if (!updater.checking()) releaseFreedMemorySoon();
      });
    });
    updater.check();
  });
  StillhandApp tray(
      []() -> Model& { return Model::shared(); }, []() -> Updater& { return Updater::shared(); },
      PanelActions{.openHelp = openHelpPage, .quit = [] { platform::runningApp().quit(); }});
  shell = &tray;
  tray.start(atLogin);
  return QApplication::exec();
}

}  // namespace

int run(int argc, char** argv) {
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const Command command = parseCommandLine(args);
  switch (command.kind) {
    case CommandKind::help:
      std::fputs(usageText().c_str(), stdout);
      return 0;
    case CommandKind::version:
      std::printf("Stillhand %.*s\n", static_cast<int>(runningVersion().size()),
                  runningVersion().data());
      return 0;
    case CommandKind::usageError:
      std::fprintf(stderr, "stillhand: %s\nTry 'stillhand --help' for more information.\n",
                   command.error.c_str());
      return 2;
    case CommandKind::checkUpdates:
      return checkUpdates(argc, argv);
    case CommandKind::devices:
      return printDevices();
    case CommandKind::toggle:
    case CommandKind::on:
    case CommandKind::off:
    case CommandKind::status:
      return callRunningCopy(command.kind, argc, argv);
    case CommandKind::run:
    case CommandKind::login:
      return runApp(argc, argv, command.kind == CommandKind::login);
  }
  return 2;
}

}  // namespace stillhand::app
