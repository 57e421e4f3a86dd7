#include <cstdio>

int main() {
  std::puts("karvonia-dat: not built yet");
  return 0;
}
