/*
 * Notes each expected file once, by native path, with its identity at that moment;
 * removeUnreplaced deletes those still matching it and returns the names it deleted.
 */
#include "support/run_outputs.h"

#include <algorithm>

namespace kesh {

void RunOutputs::expect(const std::string& name) {
    const std::string native = nativePath(name);
    if (std::find(names_.begin(), names_.end(), native) != names_.end()) return;
    names_.push_back(native);
    seen_.push_back(fileIdentity(native));
}

std::vector<std::string> RunOutputs::removeUnreplaced() const {
    std::vector<std::string> removed;
    for (std::size_t i = 0; i < names_.size(); ++i) {
        // Files that were absent at expect() or have changed since are kept.
        if (!seen_[i].exists || fileIdentity(names_[i]) != seen_[i]) continue;
        if (deleteFile(names_[i])) removed.push_back(names_[i]);
    }
    return removed;
}

}  // namespace kesh
