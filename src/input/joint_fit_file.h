#pragma once
// The joint-fit file (-jf): the window parameter files of a fit over several windows, one per data line,
// each optionally followed by the names of the instrument terms that stay that window's own:
//
//     ! CO in two windows with one shift; the second window keeps its own field of view
//     co_low.prm
//     co_high.prm  fov
//
// It is read like a list file: blank lines and lines starting with "!" are skipped, text from a later "!"
// on is a comment, and the list ends at the end of the file or at a line holding "End of". The words of a
// line are read free format (a name holding blanks is quoted).
#include <string>
#include <vector>

namespace kesh {

class Reporter;

struct JointWindowLine {
    std::string parameterFile;          // as written
    std::vector<std::string> ownTerms;  // the words after it, as written
    std::string line;                   // the line, for messages
};

struct JointFitFile {
    std::string name;  // as named on the command line
    std::vector<JointWindowLine> windows;
};

// Reads the joint-fit file at path (name: how messages name it). A file that cannot be opened stops with
// "problem opening joint-fit file <name>" and the system's status; one that names no window, or a name
// longer than the name field, or a line longer than the line buffer, stops too.
JointFitFile readJointFitFile(const std::string& path, const std::string& name, Reporter& reporter);

}  // namespace kesh
