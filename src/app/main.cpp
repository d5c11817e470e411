#include <cstdio>

int main() {
  std::puts("Wavecask Studio 1.5.3");
  return 0;
}
