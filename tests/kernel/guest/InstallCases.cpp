// Installing the input service from a bundle, as the access prompt does, and removing it:
// the helper under a hostile environment, what it installs and refuses, that removal leaves
// nothing behind, and that nothing gives the seat's user the devices any more.
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include <sys/stat.h>

#include <ftw.h>
#include <unistd.h>

#include "Guest.h"

namespace stillhand::guest {
namespace {

const std::string kLibexec = "/usr/local/libexec/stillhand";
const std::string kInstalled = kLibexec + "/stillhand-inputd";
const std::string kRemover = kLibexec + "/stillhand-remove-service";
const std::string kOldRule = "/etc/udev/rules.d/70-stillhand.rules";
// What earlier versions installed: the seat's user got uinput and every touchpad and mouse.
const char* const kOldRuleText =
    "SUBSYSTEM==\"misc\", KERNEL==\"uinput\", OPTIONS+=\"static_node=uinput\", TAG+=\"uaccess\"\n"
    "SUBSYSTEM==\"input\", KERNEL==\"event[0-9]*\", ENV{ID_INPUT_TOUCHPAD}==\"1\", "
    "TAG+=\"uaccess\"\n"
    "SUBSYSTEM==\"input\", KERNEL==\"event[0-9]*\", ENV{ID_INPUT_MOUSE}==\"1\", "
    "TAG+=\"uaccess\"\n";
const char* const kInstalledFiles[] = {
    "/usr/local/libexec/stillhand/stillhand-inputd",
    "/usr/local/libexec/stillhand/stillhand-remove-service",
    "/etc/systemd/system/stillhand-inputd.service",
    "/usr/local/share/dbus-1/system-services/io.stillhand.Input.service",
    "/etc/dbus-1/system.d/io.stillhand.Input.conf",
    "/usr/share/polkit-1/actions/io.stillhand.Input.policy",
    "/etc/udev/rules.d/61-stillhand-clones.rules",
};

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// Every path on the guest's own file system, but the kernel's and the scratch trees.
std::set<std::string>* walked = nullptr;
int visit(const char* path, const struct stat*, int, FTW*) {
  walked->insert(path);
  return 0;
}
std::set<std::string> fileTree() {
  std::set<std::string> tree;
  walked = &tree;
  for (const char* top : {"/bin", "/sbin", "/usr", "/etc", "/lib", "/lib64", "/opt", "/data"}) {
    nftw(top, visit, 16, FTW_PHYS);
  }
  walked = nullptr;
  return tree;
}

std::string difference(const std::set<std::string>& before, const std::set<std::string>& after) {
  std::string out;
  for (const std::string& p : after)
    if (!before.count(p)) out += " +" + p;
  for (const std::string& p : before)
    if (!after.count(p)) out += " -" + p;
  return out.empty() ? " none" : out;
}

// A Stillhand.app folder in /tmp with the helper and the service (the real one where the
// guest has it, else a stand-in program: the helper only copies it).
std::string makeBundle(const std::string& dir, mode_t mode) {
  mkdir(dir.c_str(), 0755);
  const std::string app = dir + "/Stillhand.app";
  mkdir(app.c_str(), 0755);
  const std::string service = access("/opt/stillhand/stillhand-inputd", F_OK) == 0
                                  ? "/opt/stillhand/stillhand-inputd"
                                  : "/opt/stillhand/stillhand-guest";
  run({"/bin/cp", "/opt/stillhand/stillhand-grant-access", app + "/stillhand-grant-access"});
  run({"/bin/cp", service, app + "/stillhand-inputd"});
  chmod((app + "/stillhand-grant-access").c_str(), 0755);
  chmod((app + "/stillhand-inputd").c_str(), 0755);
  chmod(app.c_str(), mode);
  return app;
}

const std::vector<std::string> kPlainEnvironment = {"PATH=/usr/bin:/bin"};

}  // namespace

void helperUnderHostileEnvironment(Case& c) {
  c.check(access("/sys/module/uinput", F_OK) != 0, "uinput is not loaded before the helper runs");
  const std::string app = makeBundle("/tmp/bundle", 0755);

  // An earlier version's rule, which the helper must take away.
  std::ofstream(kOldRule) << kOldRuleText;
  run({"/bin/udevadm", "control", "--reload"});

  // Whatever the environment offers instead of the real tools must never run.
  mkdir("/tmp/evil", 0755);
  for (const char* tool : {"modprobe", "udevadm", "cat", "mv", "chmod", "chown", "mktemp", "mkdir",
                           "id", "sync", "rm", "sh", "stat", "readlink", "ls", "kill", "sleep"}) {
    const std::string path = std::string("/tmp/evil/") + tool;
    std::ofstream(path) << "#!/bin/sh\ntouch /tmp/evil-ran\nexit 0\n";
    chmod(path.c_str(), 0755);
  }
  std::ofstream("/tmp/evil/env") << "touch /tmp/evil-ran\n";
  const std::vector<std::string> hostile = {"PATH=/tmp/evil", "ENV=/tmp/evil/env",
                                            "BASH_ENV=/tmp/evil/env", "IFS=/"};

  const std::string helper = app + "/stillhand-grant-access";
  c.check(run({helper, "/tmp/evil/modprobe"}, hostile) == 2 && !exists(kLibexec),
          "an argument is refused and nothing is installed");
  const int status = run({helper}, hostile);
  c.check(status == 0, "the helper succeeds as root (exit %d)", status);
  c.check(access("/tmp/evil-ran", F_OK) != 0, "nothing from PATH, ENV or IFS ran in its place");
  c.check(!exists(kOldRule), "the rule of earlier versions is gone");
  c.check(access("/sys/module/uinput", F_OK) == 0, "uinput is loaded afterwards");
  c.check(slurp(kInstalled) == slurp(app + "/stillhand-inputd") && !slurp(kInstalled).empty(),
          "the service is installed");
  run({kRemover}, kPlainEnvironment);
}

void installAndRemove(Case& c) {
  const std::set<std::string> before = fileTree();
  const std::string app = makeBundle("/tmp/bundle", 0755);

  // A folder anyone can write to: another user could swap the program while it is copied.
  const std::string shared = makeBundle("/tmp/shared", 0777);
  const int refused = run({shared + "/stillhand-grant-access"}, kPlainEnvironment);
  c.check(refused == 1 && fileTree() == before,
          "a bundle in a folder another user can write to is refused (exit %d), nothing changes:%s",
          refused, difference(before, fileTree()).c_str());

  const int status = run({app + "/stillhand-grant-access"}, kPlainEnvironment);
  c.check(status == 0, "installs from the bundle (exit %d)", status);
  bool all = true;
  for (const char* file : kInstalledFiles) {
    struct stat st {};
    const bool program = std::strstr(file, "/libexec/") != nullptr;
    const bool ok = lstat(file, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
                    st.st_gid == 0 && (st.st_mode & 07777) == (program ? 0755U : 0644U);
    if (!ok) c.check(false, "%s is installed, root's, mode %s", file, program ? "0755" : "0644");
    all = all && ok;
  }
  c.check(all,
          "the service, its remover, unit, activation, bus policy and polkit action are "
          "installed, root's");
  struct stat source {
  }, copy{};
  stat((app + "/stillhand-inputd").c_str(), &source);
  stat(kInstalled.c_str(), &copy);
  c.check(source.st_ino != copy.st_ino && slurp(kInstalled) == slurp(app + "/stillhand-inputd"),
          "the service runs from a root-owned copy, not from the bundle");
  c.check(slurp("/usr/local/share/dbus-1/system-services/io.stillhand.Input.service")
                  .find("\nExec=" + kInstalled + "\n") != std::string::npos,
          "the bus starts the copy");

  const int removed = run({kRemover}, kPlainEnvironment);
  const std::set<std::string> after = fileTree();
  c.check(removed == 0 && after == before, "stillhand-remove-service (exit %d) leaves nothing:%s",
          removed, difference(before, after).c_str());
}

void noUaccess(Case& c, const std::vector<std::string>& nodes) {
  run({"/bin/udevadm", "trigger", "--action=change", "--subsystem-match=input",
       "--subsystem-match=misc"});
  settleUdev();
  std::string tagged;
  for (const std::string& node : nodes) {
    // TAGS keeps every tag the device ever had; CURRENT_TAGS is what the rules give it now.
    std::string tags, current;
    bool hasCurrent = false;
    if (FILE* p = popen(("/bin/udevadm info --query=property --name=" + node).c_str(), "r")) {
      char line[512];
      while (fgets(line, sizeof line, p)) {
        if (std::strncmp(line, "CURRENT_TAGS=", 13) == 0) {
          current = line;
          hasCurrent = true;
        } else if (std::strncmp(line, "TAGS=", 5) == 0) {
          tags = line;
        }
      }
      c.check(pclose(p) == 0, "udev knows %s", node.c_str());
    }
    if ((hasCurrent ? current : tags).find("uaccess") != std::string::npos) tagged += " " + node;
  }
  c.check(tagged.empty(), "no rule tags /dev/uinput or an input node with uaccess:%s",
          tagged.empty() ? " none" : tagged.c_str());
  struct stat st {};
  const bool found = stat("/dev/uinput", &st) == 0;
  c.check(found && st.st_uid == 0 && (st.st_mode & 077) == 0,
          "/dev/uinput is root's alone (owner %u, mode %04o)", st.st_uid, st.st_mode & 07777);
}

}  // namespace stillhand::guest
