#pragma once
// An advisory lock on a lock file, for work that concurrent runs (on one machine or on several that share
// a file system) should do one at a time: remaking a shared cache, for instance. The lock file is created
// when missing and never removed (removing it would let two runs hold "the" lock on two different files).
// The system drops the lock when its holder ends, however it ends. Where the file system cannot lock, the
// lock is simply not held and the caller goes on without it: what it protects must then still be safe,
// only perhaps done twice.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace kesh {

class FileLock {
  public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Takes the lock on the file name (an exclusive lock on the whole file), waiting up to patience while
    // another process holds it; waiting() is called once when the lock is not free at once. False when the
    // lock file cannot be made, the file system does not lock, or the wait ran out.
    bool acquire(std::string_view name, std::chrono::milliseconds patience,
                 const std::function<void()>& waiting = {});
    bool held() const { return descriptor_ >= 0; }
    void release();

  private:
    int descriptor_ = -1;
};

}  // namespace kesh
