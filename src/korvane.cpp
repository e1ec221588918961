// korvane: create, verify and repair PAR2 recovery sets.
#include "commandline.h"

int main(int argc, char* argv[]) {
  (void)argc;
  (void)argv;
  return eInternalError;
}
