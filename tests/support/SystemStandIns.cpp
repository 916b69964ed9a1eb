/*
 * Runs imitations of logind and the polkit authority on one sd-bus connection, driven by a single
 * event loop. One StandIns object on the stack of serveSystemStandIns holds the shared state and
 * reaches most handlers as their userdata. The test's control methods change that state, and the
 * login and polkit handlers read it whenever they answer. Handlers run one at a time inside the
 * loop, so nothing is locked. Objects are registered before the bus names are requested, and the
 * sessions and held answers are released before the bus closes.
 */
#include "SystemStandIns.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <sys/epoll.h>

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

namespace stillhand::test {
namespace {

constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
constexpr const char* kSessionPrefix = "/org/freedesktop/login1/session/";

// The session's own address is the userdata of its bus object, so a Session must stay where it was
// created for as long as its slot is registered.
struct Session {
  std::string id;
  std::uint32_t uid = 0;
  bool active = false;
  bool remote = false;
  std::string seat = "seat0";
  sd_bus_slot* slot = nullptr;
  // Dropping the slot takes the object off the bus, so no property getter can run on a destroyed
  // session. A null slot, left when registration failed, is accepted.
  ~Session() { sd_bus_slot_unref(slot); }
  std::string path() const { return kSessionPrefix + id; }
};

// Declared state for every handler; it must outlive the slots registered with its address.
struct StandIns {
  sd_bus* bus = nullptr;
  // Held by pointer because addSession registers the address before the session enters the map,
  // and the move must not change it.
  std::map<std::string, std::unique_ptr<Session>> sessions;
  // Entries may name a session that does not exist, before it is added or after it is removed;
  // byPid then finds nothing.
  std::map<std::uint32_t, std::string> pidSessions;
  // Users refused even in an active local session. allowAny takes precedence over this set.
  std::set<std::uint32_t> denied;
  bool allowAny = false;  // as a local polkit rule that grants the action to everyone
  // Whether a process belongs to its user's session; when not, only SetPidSession places it,
  // as with apps a desktop starts in scopes of the user's service manager.
  bool pidsByUser = true;
  // While set, polkit's answers wait (as a slow or busy authority's would) until it is unset.
  bool polkitHeld = false;
  // Each message here carries one reference, released when the answer is sent or when serving
  // ends.
  std::vector<sd_bus_message*> heldAnswers;

  Session* byId(const std::string& id) {
    auto it = sessions.find(id);
    return it == sessions.end() ? nullptr : it->second.get();
  }
  // Reads the status file word by word up to "Uid:" and takes the number after it, the real uid:
  // "Uid: 1000 0 0 0" gives 1000. A process that has already gone leaves the stream unopened and
  // gives nullopt.
  static std::optional<std::uint32_t> uidOf(std::uint32_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
      if (key == "Uid:") {
        std::uint32_t uid = 0;
        status >> uid;
        return uid;
      }
    }
    return std::nullopt;
  }
  // First means first in the map's string order of ids, so "10" comes before "2". Whether the
  // session is active plays no part.
  Session* firstOf(std::uint32_t uid) {
    for (auto& [id, s] : sessions) {
      if (s->uid == uid) return s.get();
    }
    return nullptr;
  }
  Session* byPid(std::uint32_t pid) {
    // An explicit mapping decides alone: if it names an unknown session the result is null,
    // without falling back to the user.
    if (auto it = pidSessions.find(pid); it != pidSessions.end()) return byId(it->second);
    if (!pidsByUser) return nullptr;
    const auto uid = uidOf(pid);
    return uid ? firstOf(*uid) : nullptr;
  }
  // polkit's view: a process outside any session counts as its user's graphical session.
  Session* forPolkit(std::uint32_t pid) {
    // The fallback matters when pidsByUser is off or a mapping names no live session:
    // GetSessionByPID then reports an error, while polkit still judges the process by its user's
    // first session.
    if (Session* s = byPid(pid)) return s;
    const auto uid = uidOf(pid);
    return uid ? firstOf(*uid) : nullptr;
  }
};

// --- logind

int sessionActive(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                  void* userdata, sd_bus_error*) {
  // The "b" type reads an int from the variable arguments. The userdata is the Session that
  // addSession registered.
  return sd_bus_message_append(reply, "b", static_cast<Session*>(userdata)->active ? 1 : 0);
}
int sessionRemote(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                  void* userdata, sd_bus_error*) {
  return sd_bus_message_append(reply, "b", static_cast<Session*>(userdata)->remote ? 1 : 0);
}
int sessionId(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
              sd_bus_error*) {
  return sd_bus_message_append(reply, "s", static_cast<Session*>(userdata)->id.c_str());
}
int sessionSeat(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                void* userdata, sd_bus_error*) {
  const auto* s = static_cast<Session*>(userdata);
  const std::string path = "/org/freedesktop/login1/seat/" + s->seat;
  // Logind gives a seat as a pair of id and object path. Only the path is made up here; no object
  // is registered under it.
  return sd_bus_message_append(reply, "(so)", s->seat.c_str(), path.c_str());
}

// The change flag on Active is what lets setActive announce it; the signal carries the value that
// sessionActive returns at that moment.
const sd_bus_vtable sessionVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Id", "s", sessionId, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Active", "b", sessionActive, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Remote", "b", sessionRemote, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Seat", "(so)", sessionSeat, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};

int getSessionByPid(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto& self = *static_cast<StandIns*>(userdata);
  std::uint32_t pid = 0;
  if (int rc = sd_bus_message_read(m, "u", &pid); rc < 0) return rc;
  const Session* s = self.byPid(pid);
  if (!s) {
    // Setting the error also returns a negative code, which makes sd-bus send it to the caller as
    // the reply.
    return sd_bus_error_setf(error, "org.freedesktop.login1.NoSessionForPID",
                             "PID %u does not belong to any known session", pid);
  }
  return sd_bus_reply_method_return(m, "o", s->path().c_str());
}

// Users: /org/freedesktop/login1/user/_UID, with Display, the user's first session.
int getUser(sd_bus_message* m, void*, sd_bus_error*) {
  // Any uid gets a path, even one without a session; its Display property is then the empty pair.
  std::uint32_t uid = 0;
  if (int rc = sd_bus_message_read(m, "u", &uid); rc < 0) return rc;
  const std::string path = "/org/freedesktop/login1/user/_" + std::to_string(uid);
  return sd_bus_reply_method_return(m, "o", path.c_str());
}

constexpr std::string_view kUserPrefix = "/org/freedesktop/login1/user/_";

// The path was already accepted by findUser, so what follows the prefix is one to nine digits and
// stoul cannot throw: ".../user/_1000" gives 1000.
int userDisplay(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply,
                void* userdata, sd_bus_error*) {
  auto& self = *static_cast<StandIns*>(userdata);
  const auto uid =
      static_cast<std::uint32_t>(std::stoul(std::string(path).substr(kUserPrefix.size())));
  if (const Session* s = self.firstOf(uid)) {
    return sd_bus_message_append(reply, "(so)", s->id.c_str(), s->path().c_str());
  }
  // An object path may not be empty on D-Bus, so "/" accompanies the empty id.
  return sd_bus_message_append(reply, "(so)", "", "/");
}

const sd_bus_vtable userVtable[] = {SD_BUS_VTABLE_START(0),
                                    SD_BUS_PROPERTY("Display", "(so)", userDisplay, 0, 0),
                                    SD_BUS_VTABLE_END};

// Tells sd-bus whether a path below the user prefix exists: 0 for no, 1 for yes, with the pointer
// that userDisplay will receive as its userdata.
int findUser(sd_bus*, const char* path, const char*, void* userdata, void** found, sd_bus_error*) {
  const std::string_view p = path;
  // Nine digits at most keeps the number within 32 bits. "_1000" passes, while "_", "_10a" and a
  // ten-digit uid do not.
  if (p.substr(0, kUserPrefix.size()) != kUserPrefix || p.size() == kUserPrefix.size() ||
      p.size() > kUserPrefix.size() + 9 ||
      p.find_first_not_of("0123456789", kUserPrefix.size()) != std::string_view::npos) {
    return 0;
  }
  *found = userdata;
  return 1;
}

// The unprivileged flag opens the methods to ordinary callers, which sd-bus would otherwise
// refuse. The signal entry only describes what removeSession emits.
const sd_bus_vtable managerVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetSessionByPID", "u", "o", getSessionByPid, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetUser", "u", "o", getUser, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("SessionRemoved", "so", 0), SD_BUS_VTABLE_END};

// --- polkit

std::uint32_t pidOfName(sd_bus* bus, const char* name) {
  // Asks the bus daemon and blocks until it answers. A name that has left the bus, or any other
  // failure, gives 0, which checkAuthorization treats as no process.
  sd_bus_error e = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  std::uint32_t pid = 0;
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "GetConnectionUnixProcessID", &e, &reply, "s",
                         name) >= 0) {
    sd_bus_message_read(reply, "u", &pid);
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&e);
  return pid;
}

// Reads the subject (a kind and a dictionary of details) and the action, finds the session behind
// the subject and answers from the current state. The remaining arguments are left unread.
int checkAuthorization(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto& self = *static_cast<StandIns*>(userdata);
  const char* kind = nullptr;
  std::uint32_t pid = 0;
  std::string busName;
  int rc = sd_bus_message_enter_container(m, 'r', "sa{sv}");
  if (rc < 0) return rc;
  if ((rc = sd_bus_message_read(m, "s", &kind)) < 0) return rc;
  if ((rc = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0) return rc;
  // Entering returns a positive number for each entry and 0 at the end of the array, which ends
  // the loop.
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    sd_bus_message_read(m, "s", &key);
    if (std::strcmp(key, "name") == 0) {
      const char* value = nullptr;
      if ((rc = sd_bus_message_read(m, "v", "s", &value)) < 0) return rc;
      busName = value;
    } else if (std::strcmp(key, "pid") == 0) {
      if ((rc = sd_bus_message_read(m, "v", "u", &pid)) < 0) return rc;
    } else {
      // The value has to be consumed even when unused, because a container can only be left once
      // it has been read to its end.
      sd_bus_message_skip(m, "v");
    }
    sd_bus_message_exit_container(m);
  }
  // Leaves the array first, then the subject structure, so that the next read finds the action.
  sd_bus_message_exit_container(m);
  sd_bus_message_exit_container(m);
  const char* action = nullptr;
  if ((rc = sd_bus_message_read(m, "s", &action)) < 0) return rc;

  if (std::strcmp(kind, "system-bus-name") == 0) {
    // The sender's bus name replaces any pid given in the details; an empty or vanished name
    // leaves 0.
    pid = busName.empty() ? 0 : pidOfName(self.bus, busName.c_str());
  } else if (std::strcmp(kind, "unix-process") != 0) {
    return sd_bus_error_setf(error, "org.freedesktop.PolicyKit1.Error.Failed",
                             "unknown subject kind %s", kind);
  }
  // Without a pid there is no session, and then only allowAny can authorize. An active session
  // with remote set is refused just as an inactive one is.
  const Session* s = pid ? self.forPolkit(pid) : nullptr;
  // The action's defaults: allow_any no, allow_inactive no, allow_active yes.
  const bool authorized =
      std::strcmp(action, "io.stillhand.Input.block") == 0 &&
      (self.allowAny || (s && s->active && !s->remote && self.denied.count(s->uid) == 0));
  // The reply is built as a message of its own, not sent in one call, so that it can be kept back.
  sd_bus_message* reply = nullptr;
  if ((rc = sd_bus_message_new_method_return(m, &reply)) < 0) return rc;
  // The second 0 says that no authentication is offered, and the last is the number of entries in
  // the details dictionary.
  rc = sd_bus_message_append(reply, "(bba{ss})", authorized ? 1 : 0, 0, 0);
  // The verdict is already fixed here, so a held answer reflects the state when the question was
  // asked, not when it is released. Returning 1 tells sd-bus the call is handled, and the
  // reference passes to heldAnswers.
  if (rc >= 0 && self.polkitHeld) {
    self.heldAnswers.push_back(reply);
    return 1;
  }
  if (rc >= 0) rc = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return rc;
}

const sd_bus_vtable authorityVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("CheckAuthorization", "(sa{sv})sa{ss}us", "(bba{ss})", checkAuthorization,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

// --- the test's controls

int addSession(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto& self = *static_cast<StandIns*>(userdata);
  const char* id = nullptr;
  std::uint32_t uid = 0;
  int active = 0;
  if (int rc = sd_bus_message_read(m, "sub", &id, &uid, &active); rc < 0) return rc;
  // Replacing a session under the same id would mean two objects on one path, so a duplicate is
  // refused and the first stays untouched.
  if (self.byId(id)) return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "exists: %s", id);
  auto s = std::make_unique<Session>();
  s->id = id;
  s->uid = uid;
  s->active = active != 0;
  const std::string path = s->path();
  // If registration fails, the unique_ptr destroys the session and the map never sees it.
  if (int rc = sd_bus_add_object_vtable(self.bus, &s->slot, path.c_str(), kSessionInterface,
                                        sessionVtable, s.get());
      rc < 0) {
    return rc;
  }
  self.sessions[id] = std::move(s);
  return sd_bus_reply_method_return(m, "");
}

int setActive(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto& self = *static_cast<StandIns*>(userdata);
  const char* id = nullptr;
  int active = 0;
  if (int rc = sd_bus_message_read(m, "sb", &id, &active); rc < 0) return rc;
  Session* s = self.byId(id);
  if (!s) return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no session %s", id);
  // Must precede the signal, which reads the new value through the getter. The signal goes out
  // even if the value did not change.
  s->active = active != 0;
  sd_bus_emit_properties_changed(self.bus, s->path().c_str(), kSessionInterface, "Active", nullptr);
  return sd_bus_reply_method_return(m, "");
}

int removeSession(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto& self = *static_cast<StandIns*>(userdata);
  const char* id = nullptr;
  if (int rc = sd_bus_message_read(m, "s", &id); rc < 0) return rc;
  auto it = self.sessions.find(id);
  if (it == self.sessions.end()) {
    return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no session %s", id);
  }
  // Copied because the session is destroyed before the signal needs its path; id points into the
  // message and stays valid.
  const std::string path = it->second->path();
  // The object leaves the bus before the signal, so a listener that looks again no longer finds
  // it.
  self.sessions.erase(it);
  sd_bus_emit_signal(self.bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                     "SessionRemoved", "so", id, path.c_str());
  return sd_bus_reply_method_return(m, "");
}

int setPidSession(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& self = *static_cast<StandIns*>(userdata);
  std::uint32_t pid = 0;
  const char* id = nullptr;
  if (int rc = sd_bus_message_read(m, "us", &pid, &id); rc < 0) return rc;
  // The id is not checked, so a process can be placed before its session is added. A second call
  // for the same pid replaces the first.
  self.pidSessions[pid] = id;
  return sd_bus_reply_method_return(m, "");
}

int setDenied(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& self = *static_cast<StandIns*>(userdata);
  std::uint32_t uid = 0;
  int denied = 0;
  if (int rc = sd_bus_message_read(m, "ub", &uid, &denied); rc < 0) return rc;
  if (denied) {
    self.denied.insert(uid);
  } else {
    self.denied.erase(uid);
  }
  return sd_bus_reply_method_return(m, "");
}

int setAllowAny(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& self = *static_cast<StandIns*>(userdata);
  int allow = 0;
  if (int rc = sd_bus_message_read(m, "b", &allow); rc < 0) return rc;
  self.allowAny = allow != 0;
  return sd_bus_reply_method_return(m, "");
}

int setPlace(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto& self = *static_cast<StandIns*>(userdata);
  const char* id = nullptr;
  const char* seat = nullptr;
  int remote = 0;
  if (int rc = sd_bus_message_read(m, "ssb", &id, &seat, &remote); rc < 0) return rc;
  Session* s = self.byId(id);
  if (!s) return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no session %s", id);
  // Takes effect at the next property read or polkit question; unlike SetActive, no change is
  // signalled.
  s->seat = seat;
  s->remote = remote != 0;
  return sd_bus_reply_method_return(m, "");
}

int setPidsByUser(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& self = *static_cast<StandIns*>(userdata);
  int byUser = 0;
  if (int rc = sd_bus_message_read(m, "b", &byUser); rc < 0) return rc;
  self.pidsByUser = byUser != 0;
  return sd_bus_reply_method_return(m, "");
}

int holdPolkit(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& self = *static_cast<StandIns*>(userdata);
  int held = 0;
  if (int rc = sd_bus_message_read(m, "b", &held); rc < 0) return rc;
  self.polkitHeld = held != 0;
  // Releasing sends the answers in the order they were asked, ahead of this method's own reply.
  // Holding again while already held keeps those waiting.
  if (!self.polkitHeld) {
    for (sd_bus_message* answer : self.heldAnswers) {
      sd_bus_send(nullptr, answer, nullptr);
      sd_bus_message_unref(answer);
    }
    self.heldAnswers.clear();
  }
  return sd_bus_reply_method_return(m, "");
}

const sd_bus_vtable controlVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("AddSession", "sub", "", addSession, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SetActive", "sb", "", setActive, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RemoveSession", "s", "", removeSession, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SetPidSession", "us", "", setPidSession, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SetDenied", "ub", "", setDenied, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SetAllowAny", "b", "", setAllowAny, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SetPidsByUser", "b", "", setPidsByUser, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SetPlace", "ssb", "", setPlace, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("HoldPolkit", "b", "", holdPolkit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

// The descriptor is never read; its becoming readable is enough to make the loop return 0.
int onStop(sd_event_source* source, int, uint32_t, void*) {
  return sd_event_exit(sd_event_source_get_event(source), 0);
}

}  // namespace

int serveSystemStandIns(const std::string& address, int stopFd) {
  StandIns self;
  sd_event* event = nullptr;
  if (sd_event_new(&event) < 0) return 1;
  // From here each step runs only if the ones before it succeeded, so rc keeps the first error and
  // the cleanup below serves every outcome.
  int rc = sd_bus_new(&self.bus);
  if (rc >= 0) rc = sd_bus_set_address(self.bus, address.c_str());
  // Makes the connection introduce itself to a bus daemon, without which it could not own names.
  if (rc >= 0) rc = sd_bus_set_bus_client(self.bus, 1);
  if (rc >= 0) rc = sd_bus_start(self.bus);
  if (rc >= 0) rc = sd_bus_attach_event(self.bus, event, 0);
  // Starts out null so that the cleanup can release all four even when registration stopped early.
  sd_bus_slot* slots[4] = {};
  if (rc >= 0) {
    rc = sd_bus_add_object_vtable(self.bus, &slots[0], "/org/freedesktop/login1",
                                  "org.freedesktop.login1.Manager", managerVtable, &self);
  }
  if (rc >= 0) {
    rc = sd_bus_add_object_vtable(self.bus, &slots[1], "/org/freedesktop/PolicyKit1/Authority",
                                  "org.freedesktop.PolicyKit1.Authority", authorityVtable, &self);
  }
  if (rc >= 0) {
    rc = sd_bus_add_object_vtable(self.bus, &slots[2], "/io/stillhand/Test", "io.stillhand.Test1",
                                  controlVtable, &self);
  }
  if (rc >= 0) {
    // One table serves every user path; findUser decides for each request whether the path exists.
    rc = sd_bus_add_fallback_vtable(self.bus, &slots[3], "/org/freedesktop/login1/user",
                                    "org.freedesktop.login1.User", userVtable, findUser, &self);
  }
  if (rc >= 0) rc = sd_bus_request_name(self.bus, "org.freedesktop.login1", 0);
  if (rc >= 0) rc = sd_bus_request_name(self.bus, "org.freedesktop.PolicyKit1", 0);
  if (rc >= 0 && stopFd >= 0) {
    rc = sd_event_add_io(event, nullptr, stopFd, EPOLLIN, onStop, nullptr);
  }
  // Requested last, so a test that waits for this name finds both services and the controls
  // already in place.
  if (rc >= 0) rc = sd_bus_request_name(self.bus, "io.stillhand.Test", 0);
  if (rc < 0) {
    std::fprintf(stderr, "stand-ins: %s\n", std::strerror(-rc));
  } else {
    rc = sd_event_loop(event);
  }
  // Done while the bus is still open; the destructor of self would run only after it had been
  // closed.
  self.sessions.clear();
  for (sd_bus_message* answer : self.heldAnswers)
    sd_bus_message_unref(answer);
  for (sd_bus_slot* s : slots)
    sd_bus_slot_unref(s);
  // Flushing first sends replies that are still queued when the loop ends.
  sd_bus_flush_close_unref(self.bus);
  sd_event_unref(event);
  return rc < 0 ? 1 : 0;
}

}  // namespace stillhand::test
