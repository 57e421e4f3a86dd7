#include <cstdio>

int main() {
  std::puts("karvonia " KARVONIA_VERSION);
  return 0;
}
