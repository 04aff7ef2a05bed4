#include "app/main/main.h"

int main(int argc, char** argv) { return vantoria_app::main::run(argc, argv); }
