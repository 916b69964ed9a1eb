// Launch to tray icon: starts the program under a running tray host, again and again, and
// times each start from the spawn until its icon sits in the tray with pixels drawn.
// Prints every run and the median. A benchmark, not a test: nothing passes or fails here.
//
// Usage: stillhand-tray-launch RUNS PROGRAM [ARG...]   (DISPLAY: a server with a tray host)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
#include <xcb/xcb.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto* reply = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return a;
}

bool hasClass(xcb_connection_t* c, xcb_window_t w, const char* wanted) {
  auto* reply = xcb_get_property_reply(
      c, xcb_get_property(c, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64), nullptr);
  if (!reply) return false;
  const auto* data = static_cast<const char*>(xcb_get_property_value(reply));
  const int length = xcb_get_property_value_length(reply);
  bool found = false;
  // WM_CLASS is "instance\0class\0".
  for (int i = 0; i < length; i += static_cast<int>(std::strlen(data + i)) + 1) {
    if (strcasecmp(data + i, wanted) == 0) found = true;
  }
  std::free(reply);
  return found;
}

bool viewable(xcb_connection_t* c, xcb_window_t w) {
  auto* reply = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
  const bool v = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(reply);
  return v;
}

// Whether the window shows more than one colour: the icon has been drawn.
bool drawn(xcb_connection_t* c, xcb_window_t w) {
  auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
  if (!geometry) return false;
  const std::uint16_t width = geometry->width, height = geometry->height;
  std::free(geometry);
  auto* image = xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, width, height, ~0u), nullptr);
  if (!image) return false;
  const auto* data = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image));
  const int pixels = xcb_get_image_data_length(image) / 4;
  bool varied = false;
  for (int i = 1; i < pixels && !varied; ++i)
    varied = (data[i] & 0xffffff) != (data[0] & 0xffffff);
  std::free(image);
  return varied;
}

// Waits for a window of class "stillhand" to be reparented into the tray, mapped and drawn.
std::optional<Clock::time_point> waitForIcon(xcb_connection_t* c, xcb_window_t root,
                                             Clock::time_point deadline) {
  std::optional<xcb_window_t> icon;
  while (Clock::now() < deadline) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      if ((event->response_type & 0x7f) == XCB_REPARENT_NOTIFY) {
        const auto* e = reinterpret_cast<xcb_reparent_notify_event_t*>(event);
        if (e->parent != root && hasClass(c, e->window, "stillhand")) icon = e->window;
      }
      std::free(event);
    }
    if (xcb_connection_has_error(c)) return std::nullopt;
    if (icon && viewable(c, *icon) && drawn(c, *icon)) return Clock::now();
    std::this_thread::sleep_for(500us);
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s RUNS PROGRAM [ARG...]\n", argv[0]);
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "stillhand-tray-launch: can't open the display\n");
    return 1;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  auto* owner = xcb_get_selection_owner_reply(
      c,
      xcb_get_selection_owner(
          c, atom(c, ("_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber)).c_str())),
      nullptr);
  if (!owner || owner->owner == XCB_WINDOW_NONE) {
    std::fprintf(stderr, "stillhand-tray-launch: no tray host on this display\n");
    return 1;
  }
  std::free(owner);
  // The icon starts as a window of the root and is reparented into the tray.
  const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(c);

  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const auto start = Clock::now();
    const int spawned = posix_spawn(&pid, argv[2], &actions, nullptr, argv + 2, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      std::fprintf(stderr, "stillhand-tray-launch: %s: %s\n", argv[2], std::strerror(spawned));
      return 1;
    }
    const auto shown = waitForIcon(c, root, start + 10s);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    if (!shown) {
      std::fprintf(stderr, "stillhand-tray-launch: run %d: no icon within 10 s\n", run + 1);
      return 1;
    }
    const double ms = std::chrono::duration<double, std::milli>(*shown - start).count();
    times.push_back(ms);
    std::printf("run %2d: %6.1f ms\n", run + 1, ms);
    std::this_thread::sleep_for(300ms);  // the tray takes the old icon away
    while (xcb_generic_event_t* event = xcb_poll_for_event(c))
      std::free(event);
  }
  std::sort(times.begin(), times.end());
  const double median = times.size() % 2
                            ? times[times.size() / 2]
                            : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
  std::printf("launch to tray icon: median %.1f ms, min %.1f ms, max %.1f ms over %zu runs\n",
              median, times.front(), times.back(), times.size());
  xcb_disconnect(c);
  return 0;
}
