/*
 * Names, locks and reads the velocity-field file of a run. lock_target and rd_netcdf both apply
 * complete_name, the first to a copy and the second to the caller's name, which later steps then
 * use. showmodnetcdf prints what the record holds after the read.
 */
#include "ospen_rd_netcdf.hpp"

#include <cstdint>

#include "cdf_error_handle.hpp"
#include "cdf_read.hpp"
#include "console.hpp"

namespace ospen {

void complete_name(fixed_text<120>& name) {
    // A ".nc" anywhere in the name counts, not just at its end: "run.nc.bak" stays as it is, while
    // "run" becomes "run.nc".
    if (!name.contains(".nc")) name = name.trim() + ".nc";
}

target_lock lock_target(const fixed_text<120>& name) {
    // The file that the rewrite replaces (see wr_netcdf).
    fixed_text<120> file = name;
    complete_name(file);
    // wr_netcdf drops leading blanks from the name it writes, so they are dropped here too and the
    // lock is on that same name.
    return target_lock::acquired(file.adjustl().trim());
}

void rd_netcdf(modnetcdf& cdf, fixed_text<120>& name) {
    console::line() << name.view() << "filename" << static_cast<int32_t>(name.index(".nc"));
    complete_name(name);
    console::line() << name.view() << "filename" << static_cast<int32_t>(name.index(".nc"));

    cdf_read_profile p;
    p.check = handle_err;
    p.coords_first = true;
    p.run_attributes = true;
    p.title_chars = 0;
    p.smoothing_lines = true;
    cdf_read(name.trim(), cdf, p);
}

void showmodnetcdf(const modnetcdf& c) {
    console::line() << "qel2,fix,fix2,patch,patch2" << c.qel2 << c.fix << c.fix2 << c.patch << c.patch2;
    console::line() << "nb_vectors,nb_vectors2" << c.nb_vectors << c.nb_vectors2;
    console::line() << "nb_vec_patch,nb_vec2_patch" << c.nb_vec_patch << c.nb_vec2_patch;
    console::line() << "pixcmx,pixcmy,T0,T02,dt,dt2,kc,kc2" << c.pixcmx << c.pixcmy << c.t0 << c.t02 << c.dt << c.dt2
                    << c.kc << c.kc2;
    console::line() << "patch_nx,patch_ny,patch2_nx,patch2_ny" << c.patch_nx << c.patch_ny << c.patch2_nx
                    << c.patch2_ny;
    console::line() << "ro,ro2" << c.ro << c.ro2;
    const struct {
        const char* label;
        const table2<float>& t;
    } tables[] = {{"V", c.v}, {"VD", c.vd}, {"V2", c.v2}, {"VD2", c.vd2}};
    for (const auto& t : tables) {
        if (t.t.n2() == 0) continue;  // never allocated (a field of no rows still has its columns)
        console::line() << t.label;
        console::line() << "&";
    }
}

}  // namespace ospen
