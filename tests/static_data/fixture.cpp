// What the static-data check must flag (mutable state, constants built at run time) and must let pass
// (compile-time constants, also those holding addresses). Built into a library of its own by
// tests/CMakeLists.txt and checked by self_test.sh; never linked into the program.
#include <string>

namespace fixture {

// Flagged.
int mutableCounter = 0;
double mutableTable[3] = {1.0, 2.0, 3.0};
const std::string builtAtStartUp = "built when the program starts";
int nextNumber() {
    static int calls = 0;
    return ++calls;
}
const std::string& lazyName() {
    static const std::string name = "built at the first call";
    return name;
}

// Not flagged.
extern const double kConstantTable[3];
const double kConstantTable[3] = {1.0, 2.0, 3.0};
extern const char* const kConstantNames[2];
const char* const kConstantNames[2] = {"first", "second"};

}  // namespace fixture
