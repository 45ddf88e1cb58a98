#include "keldmark_io.hpp"

#include <netcdf.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "cdf_error_handle.hpp"
#include "cdf_file.hpp"
#include "cdf_read.hpp"
#include "cdf_write.hpp"
#include "console.hpp"
#include "fixed_text.hpp"
#include "stop.hpp"

namespace keldmark {

namespace {

// "<base>.nc", base without its trailing blanks.
std::string file_name(const std::string& base) { return fixed_text<120>(base).trim() + ".nc"; }

// The new file under a temporary name next to the old one; removed unless it was renamed over it.
class temp_file {
public:
    explicit temp_file(const std::string& target) : target_(target) {}
    temp_file(const temp_file&) = delete;
    temp_file& operator=(const temp_file&) = delete;
    ~temp_file() {
        if (!owned_) return;
        nc_.abort();
        std::remove(path_.c_str());
    }

    // Creates an empty file of a name no other file has; returns 0 or the errno of the failure.
    // From here on the file is ours to remove, also when the library fails to create its contents.
    int create() {
        const std::string pid = std::to_string(static_cast<long>(getpid()));
        for (int k = 0; k < 100; ++k) {
            std::string suffix = ".keldmark-" + pid;
            if (k > 0) suffix += '-' + std::to_string(k);
            path_ = name(suffix + ".tmp");
            const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            if (fd >= 0) {
                owned_ = true;
                ::close(fd);
                return 0;
            }
            if (errno != EEXIST) return errno;
        }
        return EEXIST;
    }

    const std::string& path() const { return path_; }
    cdf_file& nc() { return nc_; }
    void renamed() { owned_ = false; }

private:
    // The target's name followed by suffix, the target's last component cut so that it stays a valid name.
    std::string name(const std::string& suffix) const {
        const std::size_t slash = target_.rfind('/');
        const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
        const std::size_t room = NAME_MAX > suffix.size() ? NAME_MAX - suffix.size() : 0;
        return target_.substr(0, start + std::min(target_.size() - start, room)) + suffix;
    }

    std::string target_;
    std::string path_;
    cdf_file nc_;
    bool owned_ = false;
};

}  // namespace

void handle_err(int status) {
    if (status == NC_NOERR) return;
    console::line() << cdf_error_text(status);
    throw stop{"Stopped"};
}

void rd_netcdf(modnetcdf& cdf, const std::string& base) {
    cdf_read_profile p;
    p.check = handle_err;
    p.coords_first = false;
    p.run_attributes = false;
    p.title_chars = 120;
    p.flagging_lines = true;
    cdf_read(file_name(base), cdf, p);
}

void wr_netcdf(const modnetcdf& cdf, const std::string& base) {
    namespace fs = std::filesystem;
    console::line() << "Writing netcdf file ";
    console::line() << "nombre de vecteurs: " << cdf.nb_vectors;

    // Replace what the name designates: through a symbolic link, its target.
    std::string target = file_name(base);
    std::error_code ec;
    if (fs::is_symlink(target, ec)) {
        const fs::path resolved = fs::weakly_canonical(target, ec);
        if (!ec) target = resolved.string();
    }
    const bool exists = fs::exists(target, ec);
    // An existing file that may not be written stays as it is, as a clobbering create would leave it.
    if (exists && access(target.c_str(), W_OK) != 0) handle_err(errno);

    const std::string fault = cdf_record_fault(cdf);
    if (!fault.empty()) throw io_failure("write " + target + ": " + fault);

    temp_file tmp(target);
    handle_err(tmp.create());
    int id = -1;
    handle_err(nc_create(tmp.path().c_str(), NC_CLOBBER, &id));
    tmp.nc().adopt(id);

    cdf_write_profile p;
    p.check = handle_err;
    p.run_attributes = false;
    p.defining_attributes_line = false;
    p.title = "new dataset";
    cdf_write_contents(id, cdf, p);
    handle_err(tmp.nc().close());

    // The new file keeps the old one's owner, where that may be given, and its permissions.
    if (exists) {
        struct stat old {};
        if (::stat(target.c_str(), &old) == 0) {
            // Refused to an ordinary user for another user's file, which then becomes the writer's.
            const int refused = ::chown(tmp.path().c_str(), old.st_uid, old.st_gid);
            static_cast<void>(refused);
        }
        const fs::file_status st = fs::status(target, ec);
        if (!ec) fs::permissions(tmp.path(), st.permissions(), ec);
    }
    // The new file is on the disk before it takes the old one's place.
    const int fd = ::open(tmp.path().c_str(), O_RDONLY);
    if (fd < 0) handle_err(errno);
    const int synced = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    handle_err(synced);
    if (std::rename(tmp.path().c_str(), target.c_str()) != 0) {
        const int err = errno;
        throw io_failure("rename " + tmp.path() + " to " + target + ": " + std::generic_category().message(err));
    }
    tmp.renamed();
    console::line() << "netcdf done";
}

}  // namespace keldmark
