/*
 * Reads a joint-fit file line by line through readListLine, skipping blank lines. Each line is
 * split into free-format words: the first non-empty word becomes the window's parameter file,
 * checked against the name field, and any later words become its own terms. Reading stops if no
 * window was found.
 */
#include "input/joint_fit_file.h"

#include <cerrno>
#include <fstream>

#include "input/units.h"
#include "support/files.h"
#include "support/report.h"
#include "support/text.h"
#include "support/textio.h"

namespace kesh {

JointFitFile readJointFitFile(const std::string& path, const std::string& name, Reporter& reporter) {
    JointFitFile file;
    file.name = name;
    errno = 0;
    std::ifstream in(nativePath(path));
    // errno is cleared just before the open, so a nonzero value comes from it; otherwise status 2
    // is used.
    if (!in) reporter.fail("problem opening joint-fit file " + name, errno != 0 ? errno : 2);
    std::string line;
    while (readListLine(in, name, "joint-fit", reporter, line)) {
        if (isBlank(line)) continue;
        JointWindowLine window;
        window.line = std::string(trimRight(line));
        ListReader reader(line);
        std::string word;
        while (reader.read(word) == ReadStatus::Ok) {
            if (window.parameterFile.empty()) {
                requireNameFits(word, reporter);
                window.parameterFile = word;
            } else {
                window.ownTerms.push_back(word);
            }
            // Cleared so that a null field leaves an empty word rather than the previous one.
            word.clear();
        }
        if (!window.parameterFile.empty()) file.windows.push_back(std::move(window));
    }
    if (file.windows.empty())
        reporter.fail("No window parameter files in joint-fit file " + name, code::JointFit);
    return file;
}

}  // namespace kesh
