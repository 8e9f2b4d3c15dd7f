#include <platform/win32.h>

#include <cstdio>

int main(int argc, char** argv) {
  SetProcessCommandLine(argc, argv);
  std::printf("ZELCC version 0.1.0 (Linux x86-64)\n");
  return 0;
}
