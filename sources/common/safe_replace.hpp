// Replacing a result file without ever leaving it half-written: the new contents go to a temporary
// file beside the target, which is synced and renamed over the target only when the whole write
// succeeded. On any failure the temporary file is removed and the target stays as it was.
//
// The temporary file is "<target>.<tag>-<pid>.tmp" (a "-k" before ".tmp" when that name is taken, the
// target's part cut where the whole would be too long a name). A run killed by a signal leaves it
// beside the intact target.
#pragma once

#include <string>

#include "cdf_file.hpp"

// The file that a replacement of target replaces: through a symbolic link, the link's target.
std::string replaced_file(const std::string& target);

class safe_replace {
public:
    // target: the file as named; through a symbolic link, the link's target is replaced.
    // tag: the program's name, part of the temporary file's name.
    safe_replace(const std::string& target, const std::string& tag);
    safe_replace(const safe_replace&) = delete;
    safe_replace& operator=(const safe_replace&) = delete;
    // Unless committed: gives up the netCDF id and removes the temporary file.
    ~safe_replace();

    const std::string& target() const { return target_; }
    bool target_exists() const { return exists_; }

    // Refuses an existing target that may not be written (as an in-place write would fail), then creates
    // an empty temporary file of a name no other file has. Returns 0 or the errno of the failure.
    int create();
    // After create(): the temporary file receives the target's bytes (a program that extends the file).
    // Returns 0 or the errno of the failure.
    int copy_target();

    const std::string& path() const { return path_; }
    // The netCDF id of the temporary file, for nc_create / nc_open on path().
    cdf_file& nc() { return nc_; }

    // The closed temporary file takes the target's owner (where that may be given) and permissions
    // and is synced to disk. Returns 0 or the errno of the failure.
    int sync();
    // Renames the synced file over the target; an io_failure when the rename fails.
    void commit();

private:
    std::string target_;
    std::string tag_;
    std::string path_;
    cdf_file nc_;
    bool exists_ = false;
    bool owned_ = false;
};
