// The run's new file: written beside the user's file, renamed over it only at the end of the run.
#include "cdf_error_handle.hpp"
#include "ospen.hpp"

namespace ospen {

safe_replace& output_file(ospen_state& s, const std::string& file, bool copy_existing) {
    if (!s.out) {
        auto out = std::make_unique<safe_replace>(file, "ospen");
        // An existing file that may not be written stays as it is, as a writing open would leave it.
        handle_err(out->create());
        if (copy_existing) handle_err(out->copy_target());
        s.out = std::move(out);
    }
    return *s.out;
}

void commit_output(ospen_state& s) {
    if (!s.out) return;
    handle_err(s.out->sync());
    s.out->commit();
    s.out.reset();
}

}  // namespace ospen
