// Signals as another user forges them on the system bus: sent from a connection of user
// 65534, each addressed to one connection alone, which the system bus's policy lets anyone
// do. For the tests that the input service and its client believe only real senders.
#pragma once

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <grp.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace stillhand::test {

struct Forged {
  std::string path, interface, member;
  std::function<int(sd_bus_message*)> body;
};

// Every unique name on the bus at `address` but the caller's.
inline std::vector<std::string> uniqueNames(sd_bus* bus) {
  std::vector<std::string> out;
  sd_bus_message* reply = nullptr;
  sd_bus_error e = SD_BUS_ERROR_NULL;
  char** names = nullptr;
  const char* self = nullptr;
  sd_bus_get_unique_name(bus, &self);
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "ListNames", &e, &reply, "") >= 0 &&
      sd_bus_message_read_strv(reply, &names) >= 0 && names) {
    for (char** n = names; *n; ++n) {
      if (**n == ':' && (!self || std::string(*n) != self)) out.emplace_back(*n);
      free(*n);
    }
    free(names);
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&e);
  return out;
}

// Sends each of `signals` to every connection on the bus at `address`, from a child running
// as user 65534 (the caller must be root). `perTarget` adds signals made for each target's
// name. False when the child could not send them all.
inline bool forge(const std::string& address, const std::vector<Forged>& signals,
                  std::function<std::vector<Forged>(const std::string&)> perTarget = {}) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address.c_str()) < 0 ||
        sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
      _exit(3);
    }
    int failures = 0;
    for (const std::string& target : uniqueNames(bus)) {
      std::vector<Forged> all = signals;
      if (perTarget) {
        for (Forged& f : perTarget(target))
          all.push_back(std::move(f));
      }
      for (const Forged& f : all) {
        sd_bus_message* m = nullptr;
        if (sd_bus_message_new_signal(bus, &m, f.path.c_str(), f.interface.c_str(),
                                      f.member.c_str()) < 0 ||
            sd_bus_message_set_destination(m, target.c_str()) < 0 || f.body(m) < 0 ||
            sd_bus_send(bus, m, nullptr) < 0) {
          ++failures;
        }
        sd_bus_message_unref(m);
      }
      sd_bus_flush(bus);
    }
    sd_bus_flush_close_unref(bus);
    _exit(failures == 0 ? 0 : 4);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// The driver's word that `name` lost its owner.
inline Forged nameGone(const std::string& name, const std::string& owner) {
  return {"/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged",
          [=](sd_bus_message* m) {
            return sd_bus_message_append(m, "sss", name.c_str(), owner.c_str(), "");
          }};
}

// A boolean property's new value, as PropertiesChanged says it (and names it invalidated).
inline Forged propertyChanged(const std::string& path, const std::string& interface,
                              const std::string& property, bool value) {
  return {path, "org.freedesktop.DBus.Properties", "PropertiesChanged", [=](sd_bus_message* m) {
            return sd_bus_message_append(m, "sa{sv}as", interface.c_str(), 1, property.c_str(), "b",
                                         value ? 1 : 0, 1, property.c_str());
          }};
}

// logind's word that a session ended.
inline Forged sessionRemoved(const std::string& id, const std::string& path) {
  return {
      "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "SessionRemoved",
      [=](sd_bus_message* m) { return sd_bus_message_append(m, "so", id.c_str(), path.c_str()); }};
}

}  // namespace stillhand::test
