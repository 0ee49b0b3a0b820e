/*
 * Runs batch rows on worker threads and hands their outcomes back by ticket. start() queues a Job
 * and opens a board slot. Each worker pops jobs and runs them into a private journal, with a
 * ReuseGuess that reads the board for the nearest earlier row's starting key, then fulfils the
 * job's promise. collect() takes the result and checks the guess against store_, which mirrors
 * what the rows collected so far left. A wrong guess reruns the row on the collecting thread, and
 * store_ then advances, so rows are collected in ticket order.
 */
#include "run/parallel_rows.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "support/report.h"

namespace kesh {

namespace {

// The fields of a batch's state that a row's run reads, in a state of the row's own.
BatchState rowState(const BatchState& batch) {
    // Only these fields are copied; the rest, including the row's record, start
    // default-constructed, so each row's CSV and table part are its own.
    BatchState row;
    row.batchRunCount = batch.batchRunCount;
    row.fileRunCount = batch.fileRunCount;
    row.currentSubfile = batch.currentSubfile;
    row.saveNamedCopies = batch.saveNamedCopies;
    row.recomputeCrossSections = batch.recomputeCrossSections;
    return row;
}

}  // namespace

ParallelRows::ParallelRows(int workers, SingleRun run, Reporter& reporter)
    : run_(std::move(run)), reporter_(reporter) {
    // The collecting thread's state shares the same optical depths, so a rerun finds what the
    // workers already computed.
    collecting_.shared = &shared_;
    // A worker count of zero or less still gives one worker.
    for (int w = 0; w < std::max(workers, 1); ++w) {
        states_.push_back(std::make_unique<SingleRunState>());
        states_.back()->shared = &shared_;
    }
    // All states are made before any thread starts; each unique_ptr keeps its state's address
    // fixed for the thread that holds it.
    for (auto& state : states_) threads_.emplace_back([this, s = state.get()] { work(*s); });
}

ParallelRows::~ParallelRows() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        // Dropping queued jobs leaves only running rows; their workers finish them, then see
        // stopping_ and return, so join() ends.
        queue_.clear();
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
}

int ParallelRows::start(const ParameterOverrides& overrides, const BatchState& batch) {
    auto job = std::make_shared<Job>();
    job->overrides = overrides;
    job->batch = rowState(batch);
    job->outcome = job->promise.get_future();
    {
        std::lock_guard<std::mutex> boardLock(boardMutex_);
        // board_ gains one slot per start, so with starts in order slot k belongs to ticket k
        // before any run can publish there.
        board_.emplace_back();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job->ticket = next_++;
        jobs_[job->ticket] = job;
        queue_.push_back(job);
    }
    wake_.notify_one();
    return job->ticket;
}

bool ParallelRows::ready(int ticket) const {
    std::shared_ptr<Job> job;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = jobs_.find(ticket);
        if (it == jobs_.end()) return false;
        job = it->second;
    }
    // A zero wait polls without blocking; a ticket already collected or never handed in gives
    // false.
    return job->outcome.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

void ParallelRows::work(SingleRunState& state) {
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Stopping wins over queued work, so a worker never starts a row once destruction has
            // begun.
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            job = queue_.front();
            queue_.pop_front();
        }
        ReuseGuess guess;
        const int ticket = job->ticket;
        // Both closures carry the ticket, so the run reads the board below its own slot and
        // publishes into its own slot.
        guess.guess = [this, ticket] { return guessBefore(ticket); };
        guess.started = [this, ticket](const CrossSectionKey& key, bool keepsKey) {
            publish(ticket, key, keepsKey);
        };
        Outcome outcome = runRow(*job, state, guess);
        // A row that ended before its grid leaves the store as it was: the rows after look further back.
        if (!guess.startKey) publish(ticket, std::nullopt, false);
        // Publishing comes before the promise, so later rows waiting in guessBefore on this slot
        // are released even when this row failed.
        job->promise.set_value(std::move(outcome));
    }
}

ParallelRows::Outcome ParallelRows::runRow(const Job& job, SingleRunState& state, ReuseGuess& guess) {
    Outcome outcome;
    outcome.journal = std::make_unique<RunJournal>();
    // Everything the run reports goes to the job's journal; nothing reaches the real reporter
    // until the batch replays it.
    Reporter reporter(reporter_, *outcome.journal);
    BatchState batch = rowState(job.batch);
    // Nothing of another row's store is this row's: what it starts from comes through its guess.
    state.store = CrossSectionStore{};
    state.reuse = &guess;
    try {
        outcome.spectrum = run_(job.overrides, batch, reporter, state);
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    // The guess is local to this call, so the state must not keep pointing at it into the next
    // row.
    state.reuse = nullptr;
    outcome.record = std::move(batch.row);
    outcome.assumedComplete = guess.assumedComplete;
    outcome.reused = guess.reused;
    outcome.startKey = guess.startKey;
    outcome.storeTouched = !state.store.tau.empty();
    outcome.storeKey = state.store.key;
    return outcome;
}

void ParallelRows::publish(int ticket, std::optional<CrossSectionKey> key, bool keepsKey) {
    {
        std::lock_guard<std::mutex> lock(boardMutex_);
        Started& s = board_[static_cast<std::size_t>(ticket)];
        // A slot is written once; any later publish for the same ticket leaves it as it was.
        if (s.known) return;
        s.known = true;
        s.key = std::move(key);
        s.keepsKey = keepsKey;
    }
    boardChanged_.notify_all();
}

ReuseGuess::Store ParallelRows::guessBefore(int ticket) {
    // The nearest row before that got as far as its grid: its store ends at its starting conditions, unless
    // its fit moves a pressure or temperature (then at conditions no row starts from). The rows before are
    // running or done, so each of them publishes soon.
    std::unique_lock<std::mutex> lock(boardMutex_);
    for (int j = ticket - 1; j >= 0; --j) {
        const std::size_t k = static_cast<std::size_t>(j);
        boardChanged_.wait(lock, [&] { return board_[k].known; });
        const Started& s = board_[k];
        // Rows that ended before their grid are skipped. For ticket 3, where row 2 published no
        // key and row 1 published key K with keepsKey, the guess is {complete, K}. Without
        // keepsKey it is complete with no key, which matches nothing. With no keyed row before, it
        // is empty.
        if (!s.key) continue;
        ReuseGuess::Store store;
        store.complete = true;
        if (s.keepsKey) store.key = s.key;
        return store;
    }
    return {};
}

bool ParallelRows::guessedRight(const Outcome& outcome, const BatchState& batch) const {
    if (outcome.assumedComplete && *outcome.assumedComplete != store_.complete) return false;
    if (outcome.reused) {
        // This is the decision a one-row-at-a-time batch would take: no forced recompute, a
        // complete store, and the same key.
        const bool reuse = !batch.recomputeCrossSections && store_.complete && outcome.startKey &&
                           store_.key == *outcome.startKey;
        if (*outcome.reused != reuse) return false;
    }
    return true;
}

ParallelRows::Outcome ParallelRows::collect(int ticket) {
    std::shared_ptr<Job> job;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job = jobs_.at(ticket);
        jobs_.erase(ticket);
    }
    // This waits for the worker; a failure stays in the outcome for the caller.
    Outcome outcome = job->outcome.get();
    if (!guessedRight(outcome, job->batch)) {
        // Run again knowing what the rows before left.
        ++reruns_;
        ReuseGuess known;
        known.guess = [this] {
            ReuseGuess::Store s;
            s.complete = store_.complete;
            s.key = store_.key;
            return s;
        };
        // The rerun guesses from store_, which is exact, so its result is not checked again.
        outcome = runRow(*job, collecting_, known);
    }
    if (outcome.storeTouched) {
        // Only a row whose store was touched moves store_; a row that ended before its grid leaves
        // it unchanged.
        store_.complete = outcome.storeKey.has_value();
        store_.key = outcome.storeKey;
    }
    return outcome;
}

}  // namespace kesh
