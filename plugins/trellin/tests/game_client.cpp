// Does nothing but run until its stdin closes.
#include <unistd.h>

int main() {
  char byte;
  while (read(STDIN_FILENO, &byte, 1) > 0) {
  }
  return 0;
}
