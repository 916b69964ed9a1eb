// Stand-ins for logind and the polkit authority on a private bus, for the input service's
// tests (on the host and in the qemu guest). They answer what the service asks, the way the
// real ones do:
//   - org.freedesktop.login1: Manager.GetSessionByPID, GetUser, SessionRemoved; sessions
//     with Id, Active (its changes signalled), Remote and Seat; users with Display;
//   - org.freedesktop.PolicyKit1: Authority.CheckAuthorization, with the rules of the action
//     io.stillhand.Input.block (active local sessions only, never asking);
//   - io.stillhand.Test1 at /io/stillhand/Test, the test's controls:
//       AddSession(s id, u uid, b active), SetActive(s id, b active), RemoveSession(s id),
//       SetPidSession(u pid, s id), SetDenied(u uid, b denied), SetPlace(s id, s seat,
//       b remote), SetAllowAny(b) (as a local polkit rule granting the action to everyone),
//       SetPidsByUser(b) (false: processes belong to no session unless SetPidSession says
//       so, as apps that desktops start in scopes of the user's service manager),
//       HoldPolkit(b) (true: polkit's answers wait until it is called with false).
// A process maps to a session by SetPidSession, or else by its user.
#pragma once

#include <string>

namespace stillhand::test {

// Serves on the bus at `address` until the process ends or `stopFd` becomes readable (-1:
// never). Returns non-zero when it cannot take the names.
int serveSystemStandIns(const std::string& address, int stopFd = -1);

}  // namespace stillhand::test
