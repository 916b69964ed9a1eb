// A private D-Bus daemon for a test, on a private session configuration or a given one.
// Its address is read from the daemon itself; `exportAddress` also makes it the session bus
// of this process and of the programs it starts.
//
// The private session bus starts only the services the test names, never those of the
// machine's standard service folders: on a desktop machine those hold the real portal and
// notification daemon, which would answer in place of the test's own peers.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <sys/wait.h>

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace stillhand::test {

// A bus configuration of the given type that lets every user in, to own any name and to see
// every message: for tests whose clients run as other users or stand in for system services.
// `listen` is where it listens; a non-empty `serviceDir` lets it start services from there.
inline std::string openBusConfig(const std::string& type,
                                 const std::string& listen = "unix:tmpdir=/tmp",
                                 const std::string& serviceDir = {}) {
  return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>)" +
         type + "</type>\n  <listen>" + listen + "</listen>\n" +
         (serviceDir.empty() ? std::string() : "  <servicedir>" + serviceDir + "</servicedir>\n") +
         R"(  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

// A session bus for one user whose only activatable services are those in `serviceDir`.
inline std::string sessionBusConfig(const std::string& serviceDir) {
  return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <servicedir>)" +
         serviceDir + R"(</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

// A bus configuration with the system bus's policy (as Debian ships it): anyone may connect
// and send anyone a signal, even one addressed to a single connection; method calls and
// names only where a policy file in `includes` opens them. root stands in for the system
// services, so it may own any name and call anything.
inline std::string systemBusConfig(const std::vector<std::string>& includes,
                                   const std::string& listen = "unix:tmpdir=/tmp") {
  std::string text =
      R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>)" +
      listen + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus"
           send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus"
           send_interface="org.freedesktop.DBus.Properties"/>
  </policy>
  <policy user="root">
    <allow own="*"/>
    <allow send_type="method_call"/>
  </policy>
)";
  for (const std::string& include : includes)
    text += "  <include>" + include + "</include>\n";
  return text + "</busconfig>\n";
}

class BusDaemon {
 public:
  // Without `config`, a private session bus that can start just the services whose
  // .service files are named in `services` (copied, so a test may also write its own
  // there before anything asks for them: see serviceDir()).
  explicit BusDaemon(const std::string& config = {}, bool exportAddress = false,
                     const std::vector<std::string>& services = {}) {
    std::string configFile = config;
    if (configFile.empty()) {
      char pattern[] = "/tmp/stillhand-bus-XXXXXX";
      if (mkdtemp(pattern) == nullptr) return;
      private_ = pattern;
      namespace fs = std::filesystem;
      std::error_code error;
      fs::create_directory(serviceDir(), error);
      for (const std::string& service : services) {
        fs::copy_file(service, fs::path(serviceDir()) / fs::path(service).filename(), error);
        if (error) return;
      }
      configFile = private_ + "/session.conf";
      std::ofstream(configFile) << sessionBusConfig(serviceDir());
    }
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> args = {"dbus-daemon", "--config-file=" + configFile, "--nofork",
                                     "--nopidfile", "--print-address=" + std::to_string(fds[1])};
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
      address += c;
    close(fds[0]);
    if (exportAddress && !address.empty()) {
      setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
  }
  ~BusDaemon() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code error;
    if (!private_.empty()) std::filesystem::remove_all(private_, error);
  }
  BusDaemon(const BusDaemon&) = delete;
  BusDaemon& operator=(const BusDaemon&) = delete;

  // Where the private session bus finds its services; empty with a given config.
  std::string serviceDir() const {
    return private_.empty() ? std::string() : private_ + "/services";
  }

  std::string address;

 private:
  pid_t pid_ = 0;
  std::string private_;  // the private configuration's folder
};

}  // namespace stillhand::test
