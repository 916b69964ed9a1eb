/*
 * Looks for the help page at two places relative to the executable's folder and hands the first
 * one found to the desktop.
 */
#include "app/HelpPage.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace stillhand::app {

std::optional<QString> helpPagePath(const QString& executableDir) {
  const QDir dir(executableDir);
  const QString candidates[] = {
      dir.filePath(kHelpPageName),
      dir.filePath(QStringLiteral("../share/stillhand/") + kHelpPageName),
  };
  for (const QString& candidate : candidates) {
    const QFileInfo info(candidate);
    // The canonical path has links and the ".." of the second candidate resolved, so the address
    // opened is a plain absolute one.
    if (info.isFile()) return info.canonicalFilePath();
  }
  return std::nullopt;
}

void openHelpPage() {
  // applicationDirPath() comes from /proc/self/exe, not from argv[0].
  const auto page = helpPagePath(QCoreApplication::applicationDirPath());
  if (!page) return;
  QDesktopServices::openUrl(QUrl::fromLocalFile(*page));
}

}  // namespace stillhand::app
