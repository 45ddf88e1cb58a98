#include "target_lock.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "console.hpp"
#include "safe_replace.hpp"

namespace {

// "<file>.lock", the last component cut so that it stays a valid name.
std::string lock_name(const std::string& file) {
    static const std::string suffix = ".lock";
    const std::size_t slash = file.rfind('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t room = NAME_MAX - suffix.size();
    return file.substr(0, start + std::min(file.size() - start, room)) + suffix;
}

}  // namespace

target_lock::target_lock(const std::string& target) : target_(replaced_file(target)), path_(lock_name(target_)) {}

target_lock target_lock::acquired(const std::string& target) {
    target_lock lock(target);
    lock.acquire();
    return lock;
}

target_lock::target_lock(target_lock&& other) noexcept
    : target_(std::move(other.target_)), path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

void target_lock::acquire() {
    if (fd_ >= 0) return;
    bool told = false;
    for (;;) {
        int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        // Another user's lock file may be only readable, which is enough for flock.
        if (fd < 0 && errno == EACCES) fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int err = errno;
            if (err == EWOULDBLOCK) {
                if (!told) console::line() << "waiting for " + target_ + " (in use by another program)";
                told = true;
                while ((err = ::flock(fd, LOCK_EX) == 0 ? 0 : errno) == EINTR) {
                }
            }
            if (err != 0) {
                ::close(fd);
                console::line() << "no lock on " + target_ + ": " + std::generic_category().message(err);
                return;
            }
        }
        // Held on the file that still has the name: done. Otherwise the holder removed it meanwhile.
        struct stat mine {}, named {};
        if (::fstat(fd, &mine) == 0 && ::stat(path_.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
            mine.st_ino == named.st_ino) {
            fd_ = fd;
            return;
        }
        ::close(fd);
    }
}

void target_lock::release() {
    if (fd_ < 0) return;
    // Removed while still held: whoever locks the removed file afterwards sees it is gone. A file of that
    // name with contents is not one of these (they stay empty) and is left alone.
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && st.st_size == 0) ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
}
