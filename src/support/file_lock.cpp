#include "support/file_lock.h"

#include <algorithm>
#include <thread>

#include "support/files.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace kesh {

FileLock::~FileLock() { release(); }

#ifdef _WIN32

bool FileLock::acquire(std::string_view, std::chrono::milliseconds, const std::function<void()>&) {
    return false;
}

void FileLock::release() {}

#else

namespace {

// An exclusive lock on the whole file without waiting: 1 taken, 0 held by another, -1 not possible here.
// Open file description locks belong to the opening, so two openings in one process exclude each other
// too; systems without them get the process-wide kind.
int tryLock(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
#ifdef F_OFD_SETLK
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return 1;
    if (errno == EAGAIN || errno == EACCES) return 0;
    if (errno != EINVAL) return -1;
    lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
#endif
    if (::fcntl(fd, F_SETLK, &lock) == 0) return 1;
    if (errno == EAGAIN || errno == EACCES) return 0;
    return -1;
}

}  // namespace

bool FileLock::acquire(std::string_view name, std::chrono::milliseconds patience,
                       const std::function<void()>& waiting) {
    release();
    const int fd = ::open(nativePath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const auto giveUp = std::chrono::steady_clock::now() + patience;
    std::chrono::milliseconds pause(5);
    bool told = false;
    for (;;) {
        const int taken = tryLock(fd);
        if (taken == 1) {
            descriptor_ = fd;
            return true;
        }
        if (taken < 0 || std::chrono::steady_clock::now() >= giveUp) break;
        if (!told && waiting) waiting();
        told = true;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(200));
    }
    ::close(fd);
    return false;
}

void FileLock::release() {
    // Closing the file drops the lock.
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
}

#endif

}  // namespace kesh
