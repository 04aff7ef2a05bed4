#include "app/main/main.h"

#include <cstdio>

namespace vantoria_app::main {

int run(int, char**) {
  std::fputs("vantoria: start-up is not built yet\n", stderr);
  return 1;
}

}  // namespace vantoria_app::main
