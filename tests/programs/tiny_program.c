/* A small executable for the tests of executable resources: exits with 0, after sleeping the
   number of milliseconds given as its argument. */
#include <stdlib.h>
#include <time.h>

int main(int argc, char** argv) {
  if (argc > 1) {
    const long ms = atol(argv[1]);
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
  }
  return 0;
}
