#pragma once
// The files one run is about to replace, as they were before it wrote any of them. A run that stops on an
// error removes those it has not replaced, so no file left under its names holds an earlier run's results
// (one it did replace holds its own, complete). A killed run cannot do this: its files are then each the
// earlier run's or its own, whole, since every one is replaced by rename.
#include <string>
#include <vector>

#include "support/files.h"

namespace kesh {

class RunOutputs {
  public:
    // Notes a file the run will write (a name given twice counts once). Call before the run writes it.
    void expect(const std::string& name);
    const std::vector<std::string>& expected() const { return names_; }
    // Removes every expected file that is still the one expect() saw; returns the names removed.
    std::vector<std::string> removeUnreplaced() const;

  private:
    std::vector<std::string> names_;
    std::vector<FileIdentity> seen_;
};

}  // namespace kesh
