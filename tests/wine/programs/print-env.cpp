// print-env NAME: prints the value of the environment variable NAME on one
// line; exit code 1 when it is not set.
#include <windows.h>

#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: print-env NAME\n");
    return 2;
  }
  static char value[32768];
  DWORD n = GetEnvironmentVariableA(argv[1], value, sizeof(value));
  if (n == 0 || n >= sizeof(value)) {
    fprintf(stderr, "print-env: %s is not set\n", argv[1]);
    return 1;
  }
  printf("%s\n", value);
  return 0;
}
