/*
 * Checks the start-up stage of a run: reading the command line into RunSettings, settling the
 * environment directory, report file names, the parameter or joint-fit file and the working
 * directory, and reading kesh5.cfg. parseCommandLine only fills the settings and hands back
 * CommandLineProblems; the later check and settle functions decide, and when they refuse they
 * throw Stop after the Reporter has written to the console, the status file or the logs. Each case
 * builds its own Reporter on string streams and a temporary directory, so the expected text of
 * every output can be compared whole.
 */
#include "run/startup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <sstream>

#include "common/test_util.h"
#include "support/files.h"
#include "support/report.h"
#include "support/stop.h"
#include "support/text.h"

namespace kesh {
namespace {

namespace fs = std::filesystem;

// The command-line fields of a RunSettings as one text, so a failed case shows every difference.
std::string commandLineFields(const RunSettings& s) {
    // Each field is tagged with its switch code, so a mismatch points to the switch; booleans
    // print as 0 or 1.
    std::ostringstream out;
    out << "v=" << s.showVersion << " l=" << s.listMode << " m=" << s.multiMode << " ?=" << s.showHelp
        << " i=" << s.spectrumInfoMode << " pl=" << s.writePicture << " in=[" << s.parameterFile << "] ff=["
        << s.spectrumFile << "] bf=[" << s.backgroundFile << "] of=[" << s.outputFileArg << "] sf=["
        << s.statusFileArg << "] tf=[" << s.traceFileArg << "] pr=" << s.layer1Pressure
        << " te=" << s.layer1Temperature << " op=" << s.layer1Path << " wc=[" << s.resultKeyTag
        << "] tl=" << s.traceLevelOverride;
    const BatchSwitches& b = s.batch;
    // skipLines is optional and prints "-" when unset, so an unset value differs from a given 0.
    out << " cv=" << b.csvGiven << "[" << b.csvFile << "] ow=" << b.overwrite
        << " sk=" << (b.skipLines ? std::to_string(*b.skipLines) : "-") << " cn=";
    // Unset columns print nothing after "cn="; set ones print each of the five slots with a comma,
    // so {3,1,0,0,0} gives "3,1,0,0,0,".
    if (b.columns)
        for (int c : *b.columns) out << c << ",";
    out << " sc=" << b.saveFitSpectra << " kg=" << b.keepGoing << " rs=" << b.resume << " np=" << b.workers
        << " sl=" << b.slice << "/" << b.slices << " mg=" << b.merge;
    return out.str();
}

// The lambda turns default settings into the expected ones, so a case names only the fields its
// arguments change.
struct CommandLineCase {
    std::vector<std::string> args;
    std::function<void(RunSettings&)> expected;  // applied to default settings
};

TEST(CommandLine, SwitchesAndPositionalArguments) {
    // The -tl results show that a value that is neither a whole number nor a known word gives -1
    // ("WARN", "3x"), while a bare "-tl" gives 0.
    const CommandLineCase cases[] = {
        // -tl: the switch code is lowered, the value keeps its case and is searched case-sensitively
        {{"-TL:warning"}, [](RunSettings& s) { s.traceLevelOverride = 2; }},
        {{"-tl:WARN"}, [](RunSettings& s) { s.traceLevelOverride = -1; }},
        {{"-tl:7"}, [](RunSettings& s) { s.traceLevelOverride = 7; }},
        {{"-tl=12"}, [](RunSettings& s) { s.traceLevelOverride = 12; }},
        {{"-tl:debug"}, [](RunSettings& s) { s.traceLevelOverride = 3; }},
        {{"-tl"}, [](RunSettings& s) { s.traceLevelOverride = 0; }},
        {{"-tl:3x"}, [](RunSettings& s) { s.traceLevelOverride = -1; }},
        // words are tried in a fixed order, a later word in that order wins wherever it stands
        {{"-tl:info,none"}, [](RunSettings& s) { s.traceLevelOverride = 3; }},
        {{"-tl:fatal,warn"}, [](RunSettings& s) { s.traceLevelOverride = 2; }},
        {{"-v", "-I", "-?"}, [](RunSettings& s) { s.showVersion = s.spectrumInfoMode = s.showHelp = true; }},
        {{"-l", "-m"}, [](RunSettings& s) { s.listMode = s.multiMode = true; }},
        {{"-i", "-PL"}, [](RunSettings& s) { s.spectrumInfoMode = s.writePicture = true; }},
        {{"-in:C:\\Data\\Run1", "-FF=spec.SPC", "-bf:bg.spc", "-of:out.txt", "-sf:st.txt", "-tf:log.txt",
          "-wc:xyz", "-pr:800", "-te:20.5", "-op:1e2"},
         [](RunSettings& s) {
             // The parse keeps the name as given; ".prm" is appended later, by
             // settleParameterFile.
             s.parameterFile = "C:\\Data\\Run1";
             s.spectrumFile = "spec.SPC";
             s.backgroundFile = "bg.spc";
             s.outputFileArg = "out.txt";
             s.statusFileArg = "st.txt";
             s.traceFileArg = "log.txt";
             // Only the first character of the -wc value is kept, behind an underscore: "xyz"
             // gives "_x", and a bare -wc gives "_ ".
             s.resultKeyTag = "_x";
             s.layer1Pressure = 800;
             s.layer1Temperature = 20.5;
             // "-op:1e2" reads as 100, so exponent notation is taken.
             s.layer1Path = 100;
         }},
        {{"-wc"}, [](RunSettings& s) { s.resultKeyTag = "_ "; }},
        // the batch answers and switches
        {{"-l", "-cv:out dir/camp.csv", "-OW", "-sk:2", "-cn:1,2,0,4,0", "-sc", "-kg", "-rs"},
         [](RunSettings& s) {
             s.listMode = true;
             s.batch.csvGiven = true;
             s.batch.csvFile = "out dir/camp.csv";
             // These four switches take no value; each only sets its flag.
             s.batch.overwrite = s.batch.saveFitSpectra = s.batch.keepGoing = s.batch.resume = true;
             s.batch.skipLines = 2;
             // "-cn:1,2,0,4,0" fills all five column slots in order.
             s.batch.columns = std::array<int, 5>{1, 2, 0, 4, 0};
         }},
        // parallel and cluster batches
        {{"-l", "-np:0", "-sl:2/5"},
         [](RunSettings& s) {
             s.listMode = true;
             // 0 workers is kept as given; checkBatchSwitches accepts it (one worker per core).
             s.batch.workers = 0;
             // "-sl:2/5" splits into the slice number 2 and the slice count 5.
             s.batch.slice = 2;
             s.batch.slices = 5;
         }},
        {{"-np:4", "-mg:5"},
         [](RunSettings& s) {
             // The parse takes -np and -mg without checking them against -l or -m;
             // checkBatchSwitches judges the combination.
             s.batch.workers = 4;
             s.batch.merge = 5;
         }},
        // -cv without a name takes the default; -cn fills what it gives, in order
        {{"-cv", "-cn:3 1"},
         [](RunSettings& s) {
             // A bare -cv sets csvGiven and leaves csvFile at its default.
             s.batch.csvGiven = true;
             // A space also separates -cn values; slots not given stay 0.
             s.batch.columns = std::array<int, 5>{3, 1, 0, 0, 0};
         }},
        // any fourth character separates the value
        {{"-inXrun.prm"}, [](RunSettings& s) { s.parameterFile = "run.prm"; }},
        // never cut: a name longer than the field is refused later (checkCommandLineValues)
        {{"-in:" + std::string(300, 'a')}, [](RunSettings& s) { s.parameterFile = std::string(300, 'a'); }},
        // slash form
        {{"/v", "run.prm"},
         [](RunSettings& s) {
             s.showVersion = true;
             s.parameterFile = "run.prm";
         }},
        {{"run.prm", "/v"},
         [](RunSettings& s) {
             // Once a positional argument has been read, a later "/v" is taken as the next
             // positional (the spectrum file), not as a switch.
             s.parameterFile = "run.prm";
             s.spectrumFile = "/v";
         }},
        {{"/?", "/L", "/M", "/x", "/version", "a.prm", "b.spc", "c.spc", "800", "25", "10", "extra"},
         [](RunSettings& s) {
             // "/x" and "/version" raise no problem here; the six positionals fill parameter,
             // spectrum, background, pressure, temperature and path in that order, and "extra"
             // changes none of the compared fields.
             s.showHelp = s.listMode = s.multiMode = s.showVersion = true;
             s.parameterFile = "a.prm";
             s.spectrumFile = "b.spc";
             s.backgroundFile = "c.spc";
             s.layer1Pressure = 800;
             s.layer1Temperature = 25;
             s.layer1Path = 10;
         }},
        // an absolute path is a positional argument, not a switch
        {{"/v", "/home/me/run.prm", "/data/s.spc"},
         [](RunSettings& s) {
             // An absolute path starting with "/" is positional, while "/v" is a switch.
             s.showVersion = true;
             s.parameterFile = "/home/me/run.prm";
             s.spectrumFile = "/data/s.spc";
         }},
        {{}, [](RunSettings&) {}},
    };
    // Each case parses into fresh settings and compares the whole field text, and needs no
    // unreadable number, no unknown switch and nothing written to the console.
    for (const auto& c : cases) {
        std::ostringstream console;
        Reporter reporter(console);
        RunSettings parsed, expected;
        const CommandLineProblems problems = parseCommandLine(c.args, parsed);
        c.expected(expected);
        // The label shows the first argument, plus " ..." when more follow.
        std::string args = c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " ..." : "");
        EXPECT_EQ(commandLineFields(parsed), commandLineFields(expected)) << args;
        EXPECT_FALSE(problems.unreadableNumber) << args;
        EXPECT_FALSE(problems.unrecognised) << args;
        EXPECT_EQ(console.str(), "") << args;
    }
}

// The parse only notes an unknown switch; start-up reports it once the status file is settled, with the
// console line, code 1011 in the status file and exit status 1.
TEST(CommandLine, UnrecognisedDashArgumentStops) {
    // Each list holds an argument the parse refuses; the failure names the last argument.
    const std::vector<std::vector<std::string>> cases = {
        {"-vx"}, {"-v:"}, {"-x"}, {"-"}, {"-v", "run.prm"}, {"-v", "/l"}, {"-inrun", "-zz:1"}};
    for (const auto& args : cases) {
        RunSettings parsed;
        EXPECT_TRUE(parseCommandLine(args, parsed).unrecognised) << args.back();

        test::TempDir dir;
        // An earlier line in the status file shows that start-up replaces the file's content
        // rather than appending.
        test::writeText(dir.path() / "KeshReturnStatus.txt", "    0    Finish a.spc - no error\n");
        std::ostringstream console;
        Reporter reporter(console);
        RunSettings s;
        try {
            // The temporary directory is passed as the environment value, so the default status
            // file lands there.
            startUpRun(args, dir.str().c_str(), s, reporter);
            ADD_FAILURE() << args.back() << " was accepted";
        } catch (const Stop& stop) {
            EXPECT_EQ(stop.exitCode(), 1);
            // The refusal carries exit status 1 and code::CommandLine, which appears as 1011 in
            // the status line.
            EXPECT_EQ(stop.statusCode(), code::CommandLine);
        }
        EXPECT_EQ(console.str(), " STOP: Unrecognised command line argument\n") << args.back();
        EXPECT_EQ(test::readText(dir.path() / "KeshReturnStatus.txt"),
                  " 1011    Unrecognised command line argument\n");
    }
}

TEST(CommandLine, UnreadableNumberIsHandedBack) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-pr:abc"}, "abc"},
        {{"-te:"}, ""},
        {{"-op:1.0", "-pr:1,5", "-te:x", "-op:y"}, "x"},  // the first one; "1,5" reads 1
        {{"a.prm", "b", "c", "1", "warm"}, "warm"},
        {{"-sk:two"}, "two"},
        {{"-cn:1,b,3"}, "1,b,3"},
    };
    // The problem holds the first value that could not be read, as given: "-te:" hands back an
    // empty text.
    for (const auto& [args, text] : cases) {
        RunSettings s;
        const CommandLineProblems problems = parseCommandLine(args, s);
        ASSERT_TRUE(problems.unreadableNumber) << args.back();
        EXPECT_EQ(*problems.unreadableNumber, text);
    }
}

// environmentDirectoryFrom trims trailing spaces and appends the native separator only when the
// value does not already end in one; a null, empty or blank value throws Stop with the message
// printed unindented.
TEST(StartUp, EnvironmentDirectoryAndReportFileNames) {
    std::ostringstream console;
    Reporter reporter(console);
    // Taking the separator from nativeSeparator keeps the expectation true on either platform.
    const std::string sep = nativeSeparator();
    EXPECT_EQ(environmentDirectoryFrom("/opt/kesh", reporter), "/opt/kesh" + sep);
    // After trimming, the trailing backslash is already there, so nothing is appended.
    EXPECT_EQ(environmentDirectoryFrom("D:\\kesh\\  ", reporter), "D:\\kesh\\");
    for (const char* unset : {static_cast<const char*>(nullptr), "", "   "}) {
        std::ostringstream out;
        Reporter r(out);
        EXPECT_THROW(environmentDirectoryFrom(unset, r), Stop);
        EXPECT_EQ(out.str(), "STOP: KESH5 environment variable is not set\n");
    }

    // reportFileName: an empty name or "''" gives the default name in the environment directory, a
    // bare name is trimmed and placed there, and a name holding a slash or backslash is kept as
    // given.
    const std::string env = "D:\\kesh\\";
    EXPECT_EQ(reportFileName("", env, "KeshReturnStatus.txt"), "D:\\kesh\\KeshReturnStatus.txt");
    EXPECT_EQ(reportFileName("''", env, "KeshReturnStatus.txt"), "D:\\kesh\\KeshReturnStatus.txt");
    EXPECT_EQ(reportFileName("st.txt  ", env, "KeshReturnStatus.txt"), "D:\\kesh\\st.txt");
    EXPECT_EQ(reportFileName("C:\\logs\\st.txt", env, "x"), "C:\\logs\\st.txt");
    EXPECT_EQ(reportFileName("logs/st.txt", env, "x"), "logs/st.txt");
}

// Each case gives a name, the environment directory, the settled name and the split that follows
// from it.
TEST(StartUp, ParameterFileNameAndWorkingDirectory) {
    struct Case {
        std::string given, environment, name, directory, file;
    };
    // ".prm" is appended only when no dot appears in the name, even a dot in a directory:
    // "C:\\my.dir\\run" stays as it is. A leading %...% token, whatever its word, is replaced by
    // the environment directory, and the doubled separator at the join is reduced, so "D:\\kesh\\"
    // plus "\\sub\\run.prm" gives "D:\\kesh\\sub\\run.prm".
    const Case cases[] = {
        {"C:\\data\\run", "", "C:\\data\\run.prm", "C:\\data\\", "run.prm"},
        {"C:\\my.dir\\run", "", "C:\\my.dir\\run", "C:\\my.dir\\", "run"},
        {"run", "", "run.prm", "", "run.prm"},
        {"run.2016.prm  ", "", "run.2016.prm", "", "run.2016.prm"},
        {"/home/me/jobs/run", "", "/home/me/jobs/run.prm", "/home/me/jobs/", "run.prm"},
        {"sub/deeper\\run", "", "sub/deeper\\run.prm", "sub/deeper\\", "run.prm"},
        {"%KESHENV%\\sub\\run.prm", "D:\\kesh\\", "D:\\kesh\\sub\\run.prm", "D:\\kesh\\sub\\", "run.prm"},
        {"%K%sub/run", "/opt/kesh/", "/opt/kesh/sub/run.prm", "/opt/kesh/sub/", "run.prm"},
        // only the first doubled separator is reduced
        {"%KESHENV%/a//run", "/opt/kesh/", "/opt/kesh/a//run.prm", "/opt/kesh/a//", "run.prm"},
    };
    for (const auto& c : cases) {
        std::ostringstream console;
        Reporter reporter(console);
        RunSettings s;
        s.parameterFile = c.given;
        s.environmentDirectory = c.environment;
        settleParameterFile(s, reporter);
        EXPECT_EQ(s.parameterFile, c.name) << c.given;
        // splitDirectory cuts after the last slash or backslash, so the directory keeps its
        // trailing separator and a bare name gives an empty directory.
        auto [directory, file] = splitDirectory(s.parameterFile);
        EXPECT_EQ(directory, c.directory) << c.given;
        EXPECT_EQ(file, c.file) << c.given;
        EXPECT_EQ(console.str(), "") << c.given;  // no prompt when a name was given
    }
}

// -jf in place of -in: the joint-fit file's name is taken as it is (nothing appended) and its directory
// becomes the working directory.
TEST(StartUp, JointFitFileNameAndWorkingDirectory) {
    struct Case {
        std::string given, directory, file;
    };
    const Case cases[] = {{"%KESHENV%sub/air", "/opt/kesh/sub/", "air"},
                          {"/data/two.jf", "/data/", "two.jf"}};
    for (const Case& c : cases) {
        std::ostringstream console;
        Reporter reporter(console);
        RunSettings s;
        // The -jf value lands in parameterFile; it is settled by settleJointFitFile instead of
        // settleParameterFile.
        const CommandLineProblems problems = parseCommandLine({"-jf:" + c.given}, s);
        ASSERT_FALSE(problems.unrecognised || problems.unreadableNumber);
        // Set after the parse, since only the settle step reads it.
        s.environmentDirectory = "/opt/kesh/";
        settleJointFitFile(s, reporter);
        // Run after the file is settled: it moves the directory part into workingDirectory and
        // leaves the file name in parameterFile, so "/data/two.jf" becomes "/data/" and "two.jf".
        settleWorkingDirectory(s);
        EXPECT_EQ(s.workingDirectory, c.directory) << c.given;
        EXPECT_EQ(s.parameterFile, c.file) << c.given;
    }
}

TEST(StartUp, MalformedEnvironmentTokenStopsWithCode1003) {
    // An empty token, a token that does not start the name, and a token without its closing
    // percent sign are each refused.
    for (std::string name : {"%%run.prm", "a%KESHENV%run.prm", "%KESHENV"}) {
        test::TempDir dir;
        std::ostringstream console;
        Reporter reporter(console);
        // With a status file set, the Stop writes its status line there before it is thrown.
        reporter.setStatusFile(dir.file("s.txt"));
        RunSettings s;
        s.environmentDirectory = "/opt/kesh/";
        s.parameterFile = name;
        try {
            settleParameterFile(s, reporter);
            ADD_FAILURE() << name << " was accepted";
        } catch (const Stop& stop) {
            EXPECT_EQ(stop.statusCode(), 1003);
            EXPECT_EQ(test::readText(dir.path() / "s.txt"),
                      " 1003    Error specifying KESHENV directory in filename " + name + "\n");
        }
    }
}

TEST(StartUp, ParameterFilePrompt) {
    const std::pair<std::string, std::string> cases[] = {
        {"myrun\n", "myrun.prm"}, {"other.par  \r\n", "other.par"}, {"\n", "kesh5.prm"}, {"", "kesh5.prm"}};
    for (const auto& [answer, name] : cases) {
        std::ostringstream console;
        std::istringstream input(answer);
        // The second stream supplies the answer to the prompt, which is written without a line
        // end.
        Reporter reporter(console, input);
        RunSettings s;
        settleParameterFile(s, reporter);
        EXPECT_EQ(s.parameterFile, name);
        EXPECT_EQ(console.str(), "Input parameter file [Def: kesh5.prm]: ");
    }
}

// Names longer than the name field are refused with their length, never cut; layer values that are not
// finite numbers are refused too.
TEST(StartUp, CommandLineValuesThatCannotBeTakenWhole) {
    // 257 characters is one over the 256-character field; the refusal gives the length and the
    // whole name.
    const std::string tooLong(257, 'x');
    const std::string refused = "File name too long (257 characters, at most 256): " + tooLong;
    const struct {
        std::function<void(RunSettings&)> set;
        std::string message;
        int code;
    } cases[] = {
        {[&](RunSettings& s) { s.parameterFile = tooLong; }, refused, 1005},
        {[&](RunSettings& s) { s.spectrumFile = tooLong; }, refused, 1005},
        {[&](RunSettings& s) { s.backgroundFile = tooLong; }, refused, 1005},
        {[&](RunSettings& s) { s.outputFileArg = tooLong; }, refused, 1005},
        {[](RunSettings& s) { s.layer1Pressure = std::nanf(""); },
         "Value out of range on the command line: nan", 1006},
        {[](RunSettings& s) { s.layer1Path = HUGE_VALF; }, "Value out of range on the command line: inf",
         1006},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        test::TempDir dir;
        std::ostringstream console;
        Reporter reporter(console);
        reporter.setStatusFile(dir.file("s.txt"));
        RunSettings s;
        c.set(s);
        EXPECT_THROW(checkCommandLineValues(s, reporter), Stop);
        // Reporter::statusLine builds the expected line, so the test does not repeat the
        // status-line layout.
        EXPECT_EQ(test::readText(dir.path() / "s.txt"), Reporter::statusLine(c.message, c.code) + "\n");
    }
    RunSettings fits;
    // Exactly 256 characters is at the limit and passes.
    fits.parameterFile = std::string(256, 'x');
    fits.layer1Temperature = -300.0f;  // not applied: no override
    std::ostringstream console;
    Reporter reporter(console);
    EXPECT_NO_THROW(checkCommandLineValues(fits, reporter));

    // A prompted name is held to the same field.
    std::istringstream input(tooLong + "\n");
    test::TempDir dir;
    Reporter prompted(console, input);
    prompted.setStatusFile(dir.file("s.txt"));
    RunSettings s;
    EXPECT_THROW(settleParameterFile(s, prompted), Stop);
    // The refusal counts 257 characters, the answer as typed, not 261 with ".prm", so the length
    // is checked before the extension is appended.
    EXPECT_EQ(test::readText(dir.path() / "s.txt"), Reporter::statusLine(refused, 1005) + "\n");
}

// Batch switches that cannot be taken: the console line "STOP: ..." and code 1011; those that can pass.
TEST(StartUp, BatchSwitchesThatCannotGoTogether) {
    const struct {
        std::vector<std::string> args;
        // A null stop marks a combination that must pass.
        const char* stop;  // null: accepted
    } cases[] = {
        {{"-l", "-np:-1"}, "-np needs a number of workers, 0 for one per core: -np:-1"},
        {{"-l", "-sl:0/3"}, "-sl needs K/N with 1 <= K <= N"},
        {{"-l", "-sl:4/3"}, "-sl needs K/N with 1 <= K <= N"},
        {{"-l", "-sl:3"}, "-sl needs K/N with 1 <= K <= N"},
        {{"-l", "-mg:0"}, "-mg needs the number of slices, 1 or more"},
        {{"-l", "-sl:1/3", "-mg:3"}, "-sl and -mg exclude each other"},
        {{"-sl:1/3"}, "-sl and -mg are for list batches (-l without -m)"},
        {{"-l", "-m", "-mg:3"}, "-sl and -mg are for list batches (-l without -m)"},
        {{"-l", "-sl:3/3", "-np:0"}, nullptr},
        {{"-m", "-np:2"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        test::TempDir dir;
        std::ostringstream console;
        Reporter reporter(console);
        reporter.setStatusFile(dir.file("s.txt"));
        RunSettings s;
        // Even "-sl:3" and "-np:-1" must not count as unreadable numbers, so these are refused
        // only by checkBatchSwitches.
        EXPECT_FALSE(parseCommandLine(c.args, s).unreadableNumber);
        if (!c.stop) {
            EXPECT_NO_THROW(checkBatchSwitches(s, reporter));
            continue;
        }
        EXPECT_THROW(checkBatchSwitches(s, reporter), Stop);
        // Unlike environmentDirectoryFrom's message, this console line starts with a space.
        EXPECT_EQ(console.str(), std::string(" STOP: ") + c.stop + "\n");
        // Batch switch refusals share code 1011 with an unrecognised argument.
        EXPECT_EQ(test::readText(dir.path() / "s.txt"), Reporter::statusLine(c.stop, 1011) + "\n");
    }
}

// A status file name that does not fit can only be told on the console: nothing is written. A log file
// name that does not fit is told in the status file as well, whose place is known.
TEST(StartUp, LongStatusOrLogFileNameStopsOnTheConsole) {
    for (const std::string sw : {"-sf:", "-tf:"}) {
        test::TempDir dir;
        std::ostringstream console;
        Reporter reporter(console);
        RunSettings s;
        // The name is the directory, a slash and 260 characters, so it is over 256 whatever the
        // directory's length.
        const std::string name = dir.str() + "/" + std::string(260, 's');
        try {
            startUp({sw + name}, dir.str().c_str(), s, reporter);
            ADD_FAILURE() << sw << " was accepted";
        } catch (const Stop& stop) {
            EXPECT_EQ(stop.exitCode(), 1);
            EXPECT_EQ(stop.statusCode(), code::NameTooLong);
        }
        const std::string message =
            "File name too long (" + std::to_string(name.size()) + " characters, at most 256): " + name;
        EXPECT_EQ(console.str(), " STOP: " + message + "\n");
        if (sw == "-sf:") {
            // With the status file's own name refused, there is nowhere to write a status line.
            EXPECT_TRUE(fs::is_empty(dir.path())) << sw << ": nothing written";
        } else {
            std::vector<std::string> files;
            for (const auto& e : fs::directory_iterator(dir.path()))
                files.push_back(e.path().filename().string());
            // Only the default status file exists; no log file was opened under the refused name.
            EXPECT_EQ(files, std::vector<std::string>{"KeshReturnStatus.txt"}) << "no log opened";
            // Cut to the 256-character message buffer, as every status line.
            EXPECT_EQ(test::readText(dir.path() / "KeshReturnStatus.txt"),
                      " 1005    " + messageText(message) + "\n");
        }
    }
}

// ---- kesh5.cfg ----------------------------------------------------------------------------------------

std::string configurationFields(const RunSettings& s) {
    // The twelve configuration values in file order, booleans as 0 or 1.
    std::ostringstream out;
    out << s.tracerlevel << ' ' << s.convergence_criterion << ' ' << s.voigt_vary << ' ' << s.voigt_width
        << ' ' << s.voigt_cutoff << ' ' << s.pshift << ' ' << s.fovshift << ' ' << s.print_error << ' '
        << s.fit_output << ' ' << s.incl_bgnd_spacing << ' ' << s.FOVbyFT << ' ' << s.sigmaperatm;
    return out.str();
}

// Text after a value is ignored ("1.5 percent" gives 1.5, "150, 300" gives 150, ".TRUE. ! shift"
// gives true), blank and all-space lines are skipped, a CRLF ending is taken, and logicals are
// read as .false., .TRUE., t or F.
const char* kConfiguration =
    "2\n-6\n\n   \n1.5 percent\n150, 300\n1e-3\n.false.\r\n.TRUE. ! shift\n0\n3\nt\nF\n0.02 last\n";

TEST(Configuration, ReadsTwelveValuesSkippingBlankLines) {
    std::ostringstream console;
    Reporter reporter(console);
    RunSettings s;
    std::istringstream in(kConfiguration);
    readConfiguration(in, s, reporter);
    EXPECT_EQ(configurationFields(s), "2 -6 1.5 150 0.001 0 1 0 3 1 0 0.02");
    EXPECT_EQ(console.str(), "");

    // The example installation's file holds the built-in defaults.
    RunSettings fromExample, defaults;
    // The example installation's kesh5.cfg must hold exactly the values RunSettings starts with.
    std::istringstream example(test::readText(test::examplesDir() / "kesh5.cfg"));
    readConfiguration(example, fromExample, reporter);
    EXPECT_EQ(configurationFields(fromExample), configurationFields(defaults));
}

TEST(Configuration, TraceLevelOverrideReplacesTheFirstValue) {
    // Level 9 is taken too, so the override replaces the first value without a range check here.
    for (int level : {0, 1, 3, 9}) {
        std::ostringstream console;
        Reporter reporter(console);
        RunSettings s;
        s.traceLevelOverride = level;
        std::istringstream in(kConfiguration);
        readConfiguration(in, s, reporter);
        EXPECT_EQ(s.tracerlevel, level);
    }
}

TEST(Configuration, BadOrMissingValueStopsWithCode1002) {
    // Each case names the value reported when reading stops: "3.5" is refused as tracerlevel,
    // "yes" as pshift, "2" as FOVbyFT; an empty text or only blank lines fail on the first value.
    const std::pair<std::string, std::string> cases[] = {
        {"3.5\n", "Error reading tracerlevel in kesh5.cfg"},
        {"3\n-4\nabc\n", "Error reading convergence criterion in kesh5.cfg"},  // line 3 shares line 2's text
        {"3\n-4\n0\n200\n0\nyes\n", "Error reading pshift in kesh5.cfg"},
        {"3\n-4\n0\n200\n0\nT\nF\n1\n1\nF\n2\n", "Error reading FOVbyFT in kesh5.cfg"},
        {"3\n-4\n0\n200\n0\nT\nF\n1\n1\nF\nT\n", "Error reading sigmaperatm in kesh5.cfg"},  // eleven lines
        {"", "Error reading tracerlevel in kesh5.cfg"},
        {"\n\n\n", "Error reading tracerlevel in kesh5.cfg"},
        // reals that are not finite
        {"3\n-4\nnan\n", "Error reading convergence criterion in kesh5.cfg"},
        {"3\n-4\n0\ninf\n", "Error reading Voigt width in kesh5.cfg"},
        {"3\n-4\n0\n200\n-Infinity\n", "Error reading Voigt cutoff in kesh5.cfg"},
        {"3\n-4\n0\n200\n0\nT\nF\n1\n1\nF\nT\nNaN\n", "Error reading sigmaperatm in kesh5.cfg"},
    };
    for (const auto& [text, message] : cases) {
        test::TempDir dir;
        std::ostringstream console;
        Reporter reporter(console);
        // A fixed clock makes the trace line's timestamp known.
        reporter.setClock([] { return LocalTime{2016, 1, 5, 14, 2, 9, 0}; });
        reporter.openLogs(dir.file("q.txt"), dir.file("t.txt"));
        reporter.setStatusFile(dir.file("s.txt"));
        reporter.setTracerLevel(0);  // the configuration stage logs whatever the level
        RunSettings s;
        std::istringstream in(text);
        try {
            readConfiguration(in, s, reporter);
            ADD_FAILURE() << message;
        } catch (const Stop& stop) {
            EXPECT_EQ(stop.statusCode(), 1002);
            EXPECT_EQ(stop.exitCode(), 1);
        }
        // The same message reaches the status file, the trace log (with timestamp, "Error" and the
        // code) and the console.
        EXPECT_EQ(test::readText(dir.path() / "s.txt"), " 1002    " + message + "\n");
        EXPECT_EQ(test::readText(dir.path() / "t.txt"), "2016-01-05 14:02:09 Error  1002 " + message + "\n");
        EXPECT_EQ(console.str(), " 1002    " + message + "\n");
    }
}

TEST(Configuration, MissingFileWarnsAndKeepsDefaultsWithoutOverride) {
    test::TempDir dir;
    std::ostringstream console;
    Reporter reporter(console);
    reporter.setClock([] { return LocalTime{2016, 1, 5, 14, 2, 9, 0}; });
    reporter.openLogs(dir.file("q.txt"), dir.file("t.txt"));
    RunSettings s, defaults;
    // The directory ends in a separator, since the file name is joined to it directly.
    s.environmentDirectory = dir.str() + "/";
    s.traceLevelOverride = 1;
    loadConfiguration(s, reporter);
    const std::string path = dir.str() + "/kesh5.cfg";
    EXPECT_EQ(configurationFields(s), configurationFields(defaults));
    // Without a file the override 1 is not applied; the reporter's level becomes 3.
    EXPECT_EQ(reporter.tracerLevel(), 3);
    EXPECT_EQ(console.str(),
              "\n WARNING: Problem opening cfg file " + path + "\n          Using default values\n");
    EXPECT_EQ(test::readText(dir.path() / "t.txt"),
              "2016-01-05 14:02:09 Warn      2 Error opening cfg file " + path + " - using default values\n");
}

TEST(Configuration, FovshiftTurnsFovByFtOffAndLevelReachesTheReporter) {
    test::TempDir dir;
    // fovshift and FOVbyFT are both T in the file, and tracerlevel is 1.
    test::writeText(dir.path() / "kesh5.cfg", "1\n-4\n0\n200\n0\nT\nT\n1\n1\nF\nT\n0.01\n");
    std::ostringstream console;
    Reporter reporter(console);
    RunSettings s;
    s.environmentDirectory = dir.str() + "/";
    loadConfiguration(s, reporter);
    EXPECT_TRUE(s.fovshift);
    // The set fovshift turns FOVbyFT off after reading.
    EXPECT_FALSE(s.FOVbyFT);
    EXPECT_EQ(reporter.tracerLevel(), 1);
}

}  // namespace
}  // namespace kesh
