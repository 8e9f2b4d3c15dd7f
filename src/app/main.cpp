#include <platform/win32.h>

#include <cstdio>

int main(int, char**) {
  std::printf("ZELCC version 0.1.0 (Linux x86-64)\n");
  return 0;
}
