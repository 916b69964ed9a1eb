// The input-access help page that the panel's settings button opens.
#pragma once

#include <QString>
#include <optional>

namespace stillhand::app {

inline constexpr const char* kHelpPageName = "input-access.html";

// The page beside the executable (a Stillhand.app folder, or the build tree), else in the
// share folder of the prefix the executable was installed to (bin/../share/stillhand).
// Only places fixed by where the executable lies, never by the environment.
std::optional<QString> helpPagePath(const QString& executableDir);

// Opens the page in the desktop's browser. Nothing happens when there is no page or the
// desktop can't open it.
void openHelpPage();

}  // namespace stillhand::app
