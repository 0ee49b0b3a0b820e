#pragma once
// The runs of a parallel batch (-np:N, run/batch.h): rows handed in in list order run on N worker threads
// and come back, one by one, in the same order.
//
// Each row runs as in a batch that runs one row at a time, on a worker that keeps its own run state
// (SingleRunState: parameter set, grid, store, housekeeping file) from row to row, but it reports into a
// journaling Reporter over a RunJournal of its own (support/run_journal.h): console text, log lines,
// status lines and the files the run finishes wait there until the batch commits the row and replays the
// journal. Optical depths at a row's starting conditions are computed once for all rows
// (SharedCrossSections) and copied into each run's store.
//
// Whether a row reuses the stored cross sections of the row before shows in its output, so a row must
// decide as the batch that runs one row at a time would. It cannot see what the rows before it leave, so it
// guesses from the conditions they started from (ReuseGuess, run/single_run.h: the rows publish them on a
// board as soon as their grids are known); when a row is collected its guess is checked against what the
// rows before it really left, and a row that guessed wrong runs again, in the collecting thread, knowing.
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "model/shared_cross_sections.h"
#include "run/single_run.h"
#include "support/batch_state.h"
#include "support/run_journal.h"

namespace kesh {

class Reporter;

// One single run of a batch, with the spectrum, background and layer-1 overrides of its row, the batch as the
// row sees it (subfile, cross-section reuse flag, named copies, the row's record), the reporter the run
// reports to and the state that the runs of one thread keep from row to row. Returns the measured spectrum
// name the run used (for the closing line).
using SingleRun = std::function<std::string(const ParameterOverrides& overrides, BatchState& batch,
                                            Reporter& reporter, SingleRunState& state)>;

class ParallelRows {
  public:
    // What a row's run left for the batch to commit.
    struct Outcome {
        std::unique_ptr<RunJournal> journal;  // its console, log and status lines and its files
        BatchRowRecord record;                // its CSV text and results-table part
        std::exception_ptr failure;           // the stop (or other exception) that ended it
        std::string spectrum;                 // the measured spectrum name it used
        // What it assumed and decided about the stored cross sections, and what it left in its store.
        std::optional<bool> assumedComplete;
        std::optional<bool> reused;
        std::optional<CrossSectionKey> startKey;
        bool storeTouched = false;  // a run pass began (or depths were reused)
        std::optional<CrossSectionKey> storeKey;
    };

    // workers threads (at least 1) run rows with run, reporting through journals replayed into reporter.
    ParallelRows(int workers, SingleRun run, Reporter& reporter);
    // Lets the rows running finish, drops those not started, joins the threads; the journals of rows not
    // collected remove their temporaries.
    ~ParallelRows();
    ParallelRows(const ParallelRows&) = delete;
    ParallelRows& operator=(const ParallelRows&) = delete;

    // Hands in the next row (its run's fields of batch are copied); returns its ticket (0, 1, ...).
    int start(const ParameterOverrides& overrides, const BatchState& batch);
    // True when the row's run has ended.
    bool ready(int ticket) const;
    // The outcome of the next row in ticket order (waiting for it), its reuse guess checked against the rows
    // collected before it; a wrong guess runs the row again here.
    Outcome collect(int ticket);

    int workers() const { return static_cast<int>(threads_.size()); }
    // Rows run again after a wrong guess, and the shared optical depths (for the tests).
    int reruns() const { return reruns_; }
    const SharedCrossSections& shared() const { return shared_; }

  private:
    struct Job {
        int ticket = 0;
        ParameterOverrides overrides;
        BatchState batch;
        std::promise<Outcome> promise;
        std::future<Outcome> outcome;
    };
    // The board of the rows' starting conditions, by ticket.
    struct Started {
        bool known = false;  // published (or the row ended without a grid)
        std::optional<CrossSectionKey> key;
        bool keepsKey = false;
    };
    // What the store holds after the rows collected so far.
    struct Store {
        bool complete = false;
        std::optional<CrossSectionKey> key;
    };

    void work(SingleRunState& state);
    Outcome runRow(const Job& job, SingleRunState& state, ReuseGuess& guess);
    ReuseGuess::Store guessBefore(int ticket);
    void publish(int ticket, std::optional<CrossSectionKey> key, bool keepsKey);
    bool guessedRight(const Outcome& outcome, const BatchState& batch) const;

    SingleRun run_;
    Reporter& reporter_;
    SharedCrossSections shared_;

    mutable std::mutex mutex_;  // guards queue_, jobs_, stopping_
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Job>> queue_;    // handed in, not started
    std::map<int, std::shared_ptr<Job>> jobs_;  // handed in, not collected
    bool stopping_ = false;
    int next_ = 0;

    std::mutex boardMutex_;
    std::condition_variable boardChanged_;
    std::vector<Started> board_;

    Store store_;                // collecting thread only
    SingleRunState collecting_;  // the collecting thread's runs (rows run again)
    int reruns_ = 0;

    std::vector<std::unique_ptr<SingleRunState>> states_;  // one per worker
    std::vector<std::thread> threads_;
};

}  // namespace kesh
