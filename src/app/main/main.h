#pragma once

namespace vantoria_app::main {

// The program's entry: start-up, command line and mode dispatch. Returns the exit code.
int run(int argc, char** argv);

}  // namespace vantoria_app::main
