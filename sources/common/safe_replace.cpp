/*
 * Builds the new contents of a file under a temporary name and renames it over the target at the
 * end. The calls go in order: create, then either copy_target or a netCDF write through nc, then
 * sync on the closed file, then commit. owned_ is true from a successful create until a successful
 * commit, and it alone decides whether the destructor removes the temporary file.
 */
#include "safe_replace.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "stop.hpp"

namespace fs = std::filesystem;

namespace {

// Writes all of n bytes; 0 or errno.
int write_all(int fd, const char* p, std::size_t n) {
    // One write may take fewer bytes than asked, so the loop goes on from where it stopped; an
    // interrupted call is repeated.
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return 0;
}

// Syncs the directory holding path, so that a rename in it is on disk too (best effort).
void sync_directory(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    static_cast<void>(::fsync(fd));
    ::close(fd);
}

}  // namespace

// A rename acts on the link itself and would put a plain file in its place, so the link is
// resolved first. If that fails, the name is used as given.
std::string replaced_file(const std::string& target) {
    std::error_code ec;
    if (fs::is_symlink(target, ec)) {
        const fs::path resolved = fs::weakly_canonical(target, ec);
        if (!ec) return resolved.string();
    }
    return target;
}

safe_replace::safe_replace(const std::string& target, const std::string& tag)
    : target_(replaced_file(target)), tag_(tag) {
    std::error_code ec;
    exists_ = fs::exists(target_, ec);
}

// The netCDF id is given up before the file under it is removed. After a failed commit owned_ is
// still true, so the file goes then too.
safe_replace::~safe_replace() {
    if (!owned_) return;
    nc_.abort();
    std::remove(path_.c_str());
}

int safe_replace::create() {
    if (exists_ && ::access(target_.c_str(), W_OK) != 0) return errno;
    const std::string pid = std::to_string(static_cast<long>(::getpid()));
    const std::size_t slash = target_.rfind('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    // A leftover of an earlier run with the same process id may hold the name, so up to 100 names
    // are tried; an error other than EEXIST ends the search at once.
    for (int k = 0; k < 100; ++k) {
        std::string suffix = "." + tag_ + "-" + pid;
        if (k > 0) suffix += '-' + std::to_string(k);
        suffix += ".tmp";
        // The last component cut so that it stays a valid name.
        const std::size_t room = NAME_MAX > suffix.size() ? NAME_MAX - suffix.size() : 0;
        // Only the last component is cut, never the directory or the suffix. With NAME_MAX 255 and
        // an 11-character suffix, a 250-character name keeps its first 244.
        path_ = target_.substr(0, start + std::min(target_.size() - start, room)) + suffix;
        // O_EXCL makes the test for the name and the creation one step, so an existing file is
        // never opened.
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            // From here on the file is ours to remove, also when a later step fails.
            owned_ = true;
            ::close(fd);
            return 0;
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

int safe_replace::copy_target() {
    const int in = ::open(target_.c_str(), O_RDONLY);
    if (in < 0) return errno;
    const int out = ::open(path_.c_str(), O_WRONLY | O_TRUNC);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return err;
    }
    int err = 0;
    char buf[1 << 16];
    for (;;) {
        const ssize_t r = ::read(in, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        if (r == 0) break;
        err = write_all(out, buf, static_cast<std::size_t>(r));
        if (err != 0) break;
    }
    ::close(in);
    // Some file systems report a failed write only at close, so its result counts unless an
    // earlier error is already held.
    if (::close(out) != 0 && err == 0) err = errno;
    return err;
}

int safe_replace::sync() {
    std::error_code ec;
    if (exists_) {
        struct stat old {};
        if (::stat(target_.c_str(), &old) == 0) {
            // Refused to an ordinary user for another user's file, which then becomes the writer's.
            const int refused = ::chown(path_.c_str(), old.st_uid, old.st_gid);
            static_cast<void>(refused);
        }
        // The permissions come after the owner because a chown may clear the set-id bits.
        const fs::file_status st = fs::status(target_, ec);
        if (!ec) fs::permissions(path_, st.permissions(), ec);
    }
    const int fd = ::open(path_.c_str(), O_RDONLY);
    if (fd < 0) return errno;
    const int synced = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return synced;
}

// Call after sync: the data must be on disk before the name points to it, or a crash could leave
// the target incomplete.
void safe_replace::commit() {
    if (std::rename(path_.c_str(), target_.c_str()) != 0) {
        const int err = errno;
        throw io_failure("rename " + path_ + " to " + target_ + ": " + std::generic_category().message(err));
    }
    owned_ = false;
    sync_directory(target_);
}
