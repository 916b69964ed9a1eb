/*
 * Turns a command line into one HTTPS transfer to standard output and an exit status. The
 * arguments are parsed before fetchIfAsked makes a Qt object; runFetch then starts the stream and
 * stays in the event loop until the client's completion, posted to the main thread, ends it.
 */
#include "platform/linux/network/FetchMode.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <charconv>
#include <csignal>
#include <cstdio>

#include <sys/prctl.h>

#include "platform/linux/network/QtHttpClient.h"

namespace stillhand::platform {

std::optional<FetchRequest> parseFetchArguments(int argc, char** argv, int first) {
  if (argc != first + 3 || std::string_view(argv[first]) != kFetchOption) return std::nullopt;
  FetchRequest request;
  request.url = argv[first + 1];
  const std::string_view cap = argv[first + 2];
  const auto [end, error] = std::from_chars(cap.data(), cap.data() + cap.size(), request.maxBytes);
  // Both number checks count: "12x" reads as 12 without an error but stops before the end, while a
  // value beyond 64 bits sets the error.
  if (error != std::errc{} || end != cap.data() + cap.size() || request.url.empty()) {
    return std::nullopt;
  }
  return request;
}

int runFetch(const FetchRequest& request, QtHttpClient& client) {
  // A fetch nobody waits for any more is pointless; end with the parent.
  (void)::prctl(PR_SET_PDEATHSIG, SIGTERM);
  int status = 1;
  client.stream(request.url, request.maxBytes, /*fd=*/1, [&status](bool complete) {
    // From the client's thread, maybe before the loop below runs: posted, so it is seen.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&status, complete] {
          status = complete ? 0 : 1;
          // Only ends the loop; the result travels in status, which exec's return value doesn't
          // carry.
          QCoreApplication::exit(0);
        },
        Qt::QueuedConnection);
  });
  QCoreApplication::exec();
  return status;
}

std::optional<int> fetchIfAsked(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) != kFetchOption) return std::nullopt;
  const auto request = parseFetchArguments(argc, argv, 1);
  if (!request) {
    std::fprintf(stderr,
                 "stillhand-fetch: usage: stillhand-fetch --fetch HTTPS-ADDRESS MAXBYTES\n");
    return 2;
  }
  QCoreApplication app(argc, argv);
  // Declared after the application, so destroyed first: its destructor joins the worker thread
  // while the application still exists.
  QtHttpClient client;
  return runFetch(*request, client);
}

}  // namespace stillhand::platform
