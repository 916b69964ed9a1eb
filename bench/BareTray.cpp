// The yardstick for launch to tray icon: a bare Qt tray icon, nothing else. Named like the
// app, so the same wait finds it in the tray.
#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Stillhand"));
  QPixmap pixmap(22, 22);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(230, 230, 230));
  painter.drawRect(5, 9, 12, 10);
  painter.end();
  QSystemTrayIcon icon{QIcon(pixmap)};
  icon.show();
  return QApplication::exec();
}
