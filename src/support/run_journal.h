#pragma once
// What a run of a parallel batch leaves for its batch to do in list order.
//
// Such a run works as any other, except that it does not reach what the runs of a batch share: its console
// text, log lines and status lines go to a journaling Reporter (support/report.h), and the files it
// finishes (written into temporaries beside their targets, as every file is) are not renamed over their
// targets but noted here, all in the order they happen. The batch replays a row's journal when the row's
// turn comes, so its runs may compute at the same time while the console, the logs, the status file and
// every result file change as they would with one run after the other.
//
// A journal that is not replayed (the rows after a stop) removes its temporaries when it goes.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kesh {

class Reporter;
struct FileFailure;

class RunJournal {
  public:
    RunJournal() = default;
    ~RunJournal();
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    // Noted by a journaling Reporter: console text as written, the two log lines of one message, a status
    // line (echo: also on the console; checked: a status file that cannot be written stops, as
    // Reporter::writeReturnStatus does).
    void console(std::string text);
    void logLines(std::string tracer, std::string structured);
    void status(std::string message, int code, bool echo, bool checked);
    // Noted by the file writers: a finished temporary to be renamed over target (shown: the name the
    // messages give), and the files a stopped run removes unless it replaced them (RunOutputs).
    void replace(std::string temporary, std::string target, std::string shown);
    void removeUnlessReplaced(const std::vector<std::string>& names);

    // Does what was noted, in order, through reporter: the console text, log lines and status lines as the
    // run gave them, the renames, and the removals of the noted files this journal's renames did not
    // replace. A rename that fails stops ("Error replacing <shown>: <reason>", the system's error number),
    // as does a checked status line that cannot be written; the temporaries not renamed are removed then.
    void replay(Reporter& reporter);

    // The console text noted so far, for the tests.
    std::string consoleText() const;

  private:
    struct Entry {
        enum class Kind { Console, Log, Status, Replace, Remove };
        Kind kind = Kind::Console;
        std::string text;    // console text, tracer line, status message, temporary, removed file
        std::string second;  // structured line, target
        std::string shown;   // the target's name in messages
        int code = 0;
        bool echo = false;
        bool checked = false;
    };
    void add(Entry entry);
    // Removes the temporaries of the renames not done.
    void dropTemporaries();

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

// A finished temporary put over its target as a run does it: renamed at once (false with the failure when
// that fails), or, when the run keeps a journal, noted there (shown: the target's name in messages).
bool placeFile(const std::string& temporary, const std::string& target, std::string_view shown,
               RunJournal* journal, FileFailure& failure);
// replaceFileContents (support/files.h) as a run does it: with a journal, the bytes go into a temporary
// beside name that the journal renames.
bool replaceFileContents(std::string_view name, std::string_view bytes, FileFailure& failure,
                         RunJournal* journal, std::string_view shown);

}  // namespace kesh
