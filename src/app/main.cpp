// stillhand: the program's entry.
#include "app/AppMain.h"

int main(int argc, char** argv) {
  return stillhand::app::run(argc, argv);
}
