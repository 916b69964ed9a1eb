// The fetch helper: `stillhand-fetch --fetch URL MAXBYTES` fetches one https address with
// the Qt client and writes the body to its standard output as it comes. Exit status 0 when
// the whole body arrived, 1 when not, 2 on bad usage. The tray app does its network work in
// such a short-lived child, a program of its own, so TLS and Qt Network never load into it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace stillhand::platform {

class QtHttpClient;

inline constexpr std::string_view kFetchOption = "--fetch";

struct FetchRequest {
  std::string url;
  std::uint64_t maxBytes = 0;
};

// Reads "--fetch URL MAXBYTES" from argv[first] on, and nothing after it; nothing when the
// arguments are not that.
std::optional<FetchRequest> parseFetchArguments(int argc, char** argv, int first);

// Runs one request on `client` and writes the body to descriptor 1. A QCoreApplication must
// exist. Returns the exit status.
int runFetch(const FetchRequest& request, QtHttpClient& client);

// For a main: when the command line is a fetch (argv[1] is "--fetch"), runs it with the
// shipped client and returns the exit status; nothing otherwise.
std::optional<int> fetchIfAsked(int argc, char** argv);

}  // namespace stillhand::platform
