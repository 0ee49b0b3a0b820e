#pragma once
#include <iosfwd>
#include <string>
#include <vector>

namespace kesh {
class Reporter;

// The whole program: start-up, one mode, the closing line. Returns the exit status of a normal end;
// stops throw kesh::Stop.
int runProgram(int argc, char** argv, std::ostream& console, std::istream& input);

// The same with the arguments (program name excluded) and the value of KESH5 (nullptr when unset) given.
int runProgram(const std::vector<std::string>& args, const char* kesh5, Reporter& reporter);

}  // namespace kesh
