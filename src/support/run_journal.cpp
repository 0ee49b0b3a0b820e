/*
 * RunJournal records console text, log lines, statuses, file replacements and removals as entries
 * under a mutex. replay later carries them out in their order against a Reporter. Replace entries
 * hold a temporary file name that is cleared once placement has been tried, and dropTemporaries
 * deletes every temporary still pending, including on destruction. placeFile and
 * replaceFileContents either place a temporary at once or, given a journal, leave it for replay.
 */
#include "support/run_journal.h"

#include <algorithm>

#include "support/files.h"
#include "support/report.h"
#include "support/stop.h"

namespace kesh {

// Deletes temporaries that replay never placed.
RunJournal::~RunJournal() { dropTemporaries(); }

void RunJournal::add(Entry entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(std::move(entry));
}

void RunJournal::console(std::string text) {
    Entry e;
    e.kind = Entry::Kind::Console;
    e.text = std::move(text);
    add(std::move(e));
}

// text holds the tracer line and second holds the structured one.
void RunJournal::logLines(std::string tracer, std::string structured) {
    Entry e;
    e.kind = Entry::Kind::Log;
    e.text = std::move(tracer);
    e.second = std::move(structured);
    add(std::move(e));
}

void RunJournal::status(std::string message, int code, bool echo, bool checked) {
    Entry e;
    e.kind = Entry::Kind::Status;
    e.text = std::move(message);
    e.code = code;
    e.echo = echo;
    e.checked = checked;
    add(std::move(e));
}

// text holds the temporary, second the target, and shown the name used in failure messages.
void RunJournal::replace(std::string temporary, std::string target, std::string shown) {
    Entry e;
    e.kind = Entry::Kind::Replace;
    e.text = std::move(temporary);
    e.second = std::move(target);
    e.shown = std::move(shown);
    add(std::move(e));
}

// One Remove entry per name; at replay a file is deleted only if it is not the same file as one a
// Replace entry put in place.
void RunJournal::removeUnlessReplaced(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        Entry e;
        e.kind = Entry::Kind::Remove;
        e.text = name;
        add(std::move(e));
    }
}

// Console text plus the echoed status lines, in entry order.
std::string RunJournal::consoleText() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    for (const Entry& e : entries_) {
        if (e.kind == Entry::Kind::Console) text += e.text;
        if (e.kind == Entry::Kind::Status && e.echo) text += Reporter::statusLine(e.text, e.code) + '\n';
    }
    return text;
}

void RunJournal::dropTemporaries() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Entry& e : entries_) {
        // An empty text means the temporary was already placed or deleted, so each one is deleted
        // at most once.
        if (e.kind != Entry::Kind::Replace || e.text.empty()) continue;
        deleteFile(e.text);
        e.text.clear();
    }
}

void RunJournal::replay(Reporter& reporter) {
    std::vector<Entry> entries;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // replay walks this copy, so entries added while it runs are not replayed.
        entries = entries_;
    }
    // The files this replay put in place, told by identity: a stopped run's noted files are removed only
    // when they are not among them (whatever spelling the two names have).
    std::vector<FileIdentity> replaced;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        switch (e.kind) {
            case Entry::Kind::Console:
                reporter.write(e.text);
                break;
            case Entry::Kind::Log:
                reporter.writeLogLines(e.text, e.second);
                break;
            case Entry::Kind::Status: {
                FileFailure failure;
                // A failed status write stops the run only for checked entries, and the pending
                // temporaries are deleted first.
                if (!reporter.putReturnStatus(e.text, e.code, failure, e.echo) && e.checked) {
                    dropTemporaries();
                    stopOnError(failure.status(), fileFailureMessage(reporter.statusFile(), failure, true));
                }
                break;
            }
            case Entry::Kind::Replace: {
                FileFailure failure;
                const bool renamed = placeTemporary(e.text, e.second, failure);
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    // The original entry's temporary name is cleared once placement has been
                    // tried, so dropTemporaries will not delete it.
                    entries_[i].text.clear();
                }
                if (!renamed) {
                    dropTemporaries();
                    reporter.fail(fileFailureMessage(e.shown, failure), failure.status());
                }
                replaced.push_back(fileIdentity(e.second));
                break;
            }
            case Entry::Kind::Remove: {
                // Files are compared by identity, so two spellings of the same path match.
                const FileIdentity now = fileIdentity(e.text);
                if (now.exists && std::find(replaced.begin(), replaced.end(), now) == replaced.end())
                    deleteFile(e.text);
                break;
            }
        }
    }
}

bool placeFile(const std::string& temporary, const std::string& target, std::string_view shown,
               RunJournal* journal, FileFailure& failure) {
    // Without a journal, the temporary is placed immediately.
    if (!journal) return placeTemporary(temporary, target, failure);
    // The target is kept as its native path. true is returned because placement is deferred, and
    // any failure surfaces at replay.
    journal->replace(temporary, nativePath(target), std::string(shown));
    return true;
}

bool replaceFileContents(std::string_view name, std::string_view bytes, FileFailure& failure,
                         RunJournal* journal, std::string_view shown) {
    // The bytes are written under a temporary name and then placed, so the target is replaced
    // whole.
    const std::string temporary = temporaryNameFor(name);
    if (!writeFileContents(temporary, bytes, failure)) return false;
    return placeFile(temporary, std::string(name), shown, journal, failure);
}

}  // namespace kesh
