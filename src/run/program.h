#pragma once
#include <iosfwd>

namespace kesh {

// The whole program: start-up, one mode, the closing line. Returns the exit status of a normal end;
// stops throw kesh::Stop.
int runProgram(int argc, char** argv, std::ostream& console, std::istream& input);

}  // namespace kesh
