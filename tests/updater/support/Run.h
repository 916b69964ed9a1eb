// Runs a program to its end and hands back its exit status and what it printed, for tests
// that drive real tools (stillhand-release, openssl, zip).
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable. It belongs to the C library, so it
// stays outside the namespace.
extern char** environ;

namespace stillhand::test {

struct Ran {
  int status = -1;  // exit status, or -1 when a signal ended it
  std::string out;
  std::string err;
};

// `env` adds to (or replaces in) the test's own environment.
inline Ran runProgram(const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& env = {}) {
  int outPipe[2];
  int errPipe[2];
  // Close-on-exec keeps the pipes' own descriptors out of the program. The copies made below as 1
  // and 2 don't inherit the flag and stay open.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A program that reads its input gets end of file at once instead of waiting for a terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // Leaves out names that `env` sets, so that no name appears twice.
    if (!env.count(entry.substr(0, entry.find('=')))) envText.push_back(entry);
  }
  for (const auto& [name, value] : env)
    envText.push_back(name + "=" + value);
  std::vector<char*> args;
  std::vector<char*> envp;
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The pointers refer to the strings in `envText`, so that list must be complete by now: growing
  // it could move them.
  for (const auto& e : envText)
    envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  // Returns the error number directly and doesn't search PATH, so argv[0] must be a path.
  const int error =
      posix_spawn(&pid, argv.at(0).c_str(), &actions, nullptr, args.data(), envp.data());
  // The write ends are closed next, since a read reports the end only when no writer is left.
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  Ran ran;
  if (error != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    throw std::runtime_error("cannot start " + argv.at(0));
  }
  // Both pipes are watched together. Reading one to its end first could block forever while the
  // program waits on the other, full one.
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&ran.out, &ran.err};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A closed pipe with no data left may report only POLLHUP, and the read then returns 0.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        // poll() skips negative descriptors.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // Waiting comes after both pipes have ended, since a program blocked on a full pipe would never
  // exit.
  int status = 0;
  ::waitpid(pid, &status, 0);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

}  // namespace stillhand::test
