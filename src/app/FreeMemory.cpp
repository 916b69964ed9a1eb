#include "app/FreeMemory.h"

#include <QTimer>
#include <chrono>

#include <malloc.h>

namespace stillhand::app {

void releaseFreedMemorySoon() {
  using namespace std::chrono_literals;
  // One timer for the program, started again by each call, so a burst trims once.
  static QTimer* const timer = [] {
    auto* t = new QTimer;
    t->setSingleShot(true);
    t->setInterval(2s);
    QObject::connect(t, &QTimer::timeout, [] { ::malloc_trim(0); });
    return t;
  }();
  timer->start();
}

}  // namespace stillhand::app
