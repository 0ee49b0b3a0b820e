#include "run/program.h"

#include <iostream>

namespace kesh {

int runProgram(int, char**, std::ostream& console, std::istream&) {
    console << " KESH5.5.9 151207" << '\n';
    return 0;
}

}  // namespace kesh
