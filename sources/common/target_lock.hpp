// An exclusive advisory lock on a result file, held by a program that rewrites or extends the file
// from its read to its rename, so that programs working on one file take turns and each one reads what
// the other wrote. The target itself is replaced by a rename and cannot carry the lock: it is taken on
// "<target>.lock" beside it (flock), a file that the holder removes before it lets go. A program that
// waited on the removed file finds that another file now has that name, and locks that one instead.
#pragma once

#include <string>

class target_lock {
public:
    // target: the file as named; through a symbolic link, the lock is beside the link's target.
    explicit target_lock(const std::string& target);
    // The lock on target, acquired.
    static target_lock acquired(const std::string& target);
    target_lock(target_lock&& other) noexcept;
    target_lock(const target_lock&) = delete;
    target_lock& operator=(const target_lock&) = delete;
    target_lock& operator=(target_lock&&) = delete;
    ~target_lock() { release(); }

    // Takes the lock, waiting (with one line on the console) while another program holds it. Where no
    // lock file can be made (a directory that is missing or may not be written, where no rewrite can be
    // made either) the program goes on without a lock and meets the failure where it writes; where the
    // file system refuses locks, a line says so and the program goes on without one.
    void acquire();
    // Removes the lock file (unless it is not empty: a file of the user's) and lets go; nothing when not held.
    void release();

    bool held() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

private:
    std::string target_;
    std::string path_;
    int fd_ = -1;
};
