#pragma once
#include <string>
#include <vector>

namespace kesh {
class Reporter;

// The whole program: start-up, one mode, the closing line, with the arguments (program name excluded) and
// the value of KESH5 (nullptr when unset). Returns the exit status of a normal end; stops throw kesh::Stop,
// which main() catches (and hands to Reporter::settleStop).
int runProgram(const std::vector<std::string>& args, const char* kesh5, Reporter& reporter);

// The arguments of main() without the program name.
std::vector<std::string> programArguments(int argc, char** argv);

}  // namespace kesh
