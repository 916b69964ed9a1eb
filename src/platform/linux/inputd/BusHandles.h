// Owners for the sd-bus error and message handles that the service and its client both use.
#pragma once

#include <cstring>
#include <string>

#include <systemd/sd-bus.h>

namespace stillhand::platform::inputd {

struct BusError {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  BusError() = default;
  ~BusError() { sd_bus_error_free(&e); }
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  // "what: " and the bus's message, else its name, else the errno text of `rc`.
  std::string text(const char* what, int rc) const {
    return std::string(what) + ": " +
           (e.message ? e.message : (e.name ? e.name : std::strerror(-rc)));
  }
};

struct Message {
  sd_bus_message* m = nullptr;
  Message() = default;
  ~Message() { sd_bus_message_unref(m); }
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
};

}  // namespace stillhand::platform::inputd
