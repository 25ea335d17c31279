/*
 * Runs the probe with the dlopen loader on standard output and exits with its code.
 */
#include "probe/runtime_probe.h"

#include <iostream>

int main() {
  return scrivana::RunProbe(scrivana::LoadAndRelease, std::cout);
}
