#include <cstdio>

#include "app/run_options.h"

// Exits with 1 after a complete conversion and 0 after any failure.
int main(int argc, char** argv) {
  return wfconv::run_wfconv(argc, argv, stdout);
}
