#include <cstdio>

int main() {
  std::fputs("vantoria-relay: not built yet\n", stderr);
  return 1;
}
