// The hand-over script, "update.sh": started with our process id, the running bundle and
// the new bundle, it waits for us to quit, puts the new bundle in place (or the old one
// back if the copy fails), removes the unpack folder and starts whichever copy now stands
// there. Bash, cp, mv, rm, dirname and setsid come from the user's system.
#pragma once

#include <string_view>

namespace stillhand {

inline constexpr std::string_view kHandOverScript =
    "#!/bin/bash\n"
    "# Waits for the old Stillhand to quit, then puts the new copy in its place.\n"
    "pid=\"$1\"; old=\"$2\"; new=\"$3\"\n"
    "while kill -0 \"$pid\" 2>/dev/null; do sleep 0.2; done\n"
    "sleep 0.5\n"
    "rm -rf \"$old.old\"\n"
    "if mv \"$old\" \"$old.old\" && cp -a \"$new\" \"$old\"; then\n"
    "  rm -rf \"$old.old\"\n"
    "elif [ -e \"$old.old\" ]; then\n"
    "  rm -rf \"$old\"\n"
    "  mv \"$old.old\" \"$old\"\n"
    "fi\n"
    "rm -rf \"$(dirname \"$new\")\"\n"
    "setsid -f \"$old/stillhand\"";

}  // namespace stillhand
