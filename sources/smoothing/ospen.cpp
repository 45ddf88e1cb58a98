/*
 * Turns scattered velocity vectors into smoothed grids: ospen_run parses the options, locks, reads
 * and rewrites the file, then runs one or two passes whose grids are appended before the new file
 * is committed. A pass selects points into the shared work tables, divides them into patches,
 * checks the patch counts, and only then fits and evaluates U and V into s.cdf.vd. The work tables
 * must exist before a pass starts. A failed count check changes nopt in the shared options, and
 * pass_until_done starts the pass again from the selection.
 */
#include "ospen.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "add_patch_results.hpp"
#include "cdf_error_handle.hpp"
#include "cdf_layout.hpp"
#include "char2real.hpp"
#include "console.hpp"
#include "cutvf.hpp"
#include "esgd.hpp"
#include "name_field.hpp"
#include "numeric.hpp"
#include "option_value.hpp"
#include "ospen_rd_netcdf.hpp"
#include "ospen_wr_netcdf.hpp"
#include "stop.hpp"

namespace ospen {

namespace {

void usage() {
    const std::string stars(39, '*');
    console::line() << stars;
    console::line() << "Usage Ospen_QELd -f filename -ro ro_coefficient ";
    console::line() << "-m m -n n -kc kc -nopt nopt";
    console::line() << "-\tm and n are the number of point for the output grid ";
    console::line() << "-\tkc is the cuteoff frequency ";
    console::line() << "-\tnopt is the desired number of pt in subrectangles";
    console::line() << stars;
}

// Integer field of width w, right-justified; asterisks when the value does not fit.
std::string int_field(int32_t v, std::size_t w) {
    const std::string s = std::to_string(v);
    return s.size() > w ? std::string(w, '*') : std::string(w - s.size(), ' ') + s;
}

// Lines of items written with a layout of one leading field (an i6 item, or 6 blanks when lead_blank),
// 3 blanks and up to 16 fields of width 5; more items start the layout again on a new line.
void layout_lines(std::vector<std::string>& out, const std::vector<int32_t>& items, bool lead_blank) {
    std::size_t k = 0;
    while (k < items.size()) {
        // A row of 20 counts has 21 items: the first line takes the row number and 16 counts, the
        // second puts count 17 in the six-wide lead field and counts 18 to 20 after it.
        std::string l = lead_blank ? std::string(6, ' ') : int_field(items[k++], 6);
        if (k < items.size()) l += "   ";
        for (int f = 0; f < 16 && k < items.size(); ++f) l += int_field(items[k++], 5);
        out.push_back(l);
    }
}

// The stop of an output grid size that the passes refuse; nullptr for one they take.
const char* grid_fault(int32_t m, int32_t n) {
    // The upper limits are the sizes the grid tables are allocated for; at least 2 is needed
    // because pass divides by m - 1 and n - 1.
    if (m > gmaxx) return " ERROR --- X grid too large ---";
    if (m < 2) return " ERROR --- X grid too small ---";
    if (n > gmaxy) return " ERROR --- Y grid too large ---";
    if (n < 2) return " ERROR --- Y grid too small ---";
    return nullptr;
}

const char* const too_many_per_patch = "Too many points per patch.  Try increasing N_PATCH";
const char* const too_few_per_patch = "Too few points per patch.  Try decreasing N_PATCH";

// The pass's field (status push applied) and its selected points. Returns np.
int32_t select_points(ospen_state& s) {
    modnetcdf& c = s.cdf;
    work_tables& w = *s.work;
    if (c.qel2 == 1) {
        // The second field takes the place of the first.
        table2<float> v(1, c.nb_vectors2, 1, cdf_layout::vector_width(c.nb_coord, c.nb_dim), 0.0f);
        for (int32_t i = 1; i <= c.nb_vectors2; ++i)
            for (int j = 1; j <= cdf_layout::mark_column; ++j) v(i, j) = c.v2(i, j);
        c.v = std::move(v);
        c.nb_vectors = c.nb_vectors2;
    }
    // The loops below index rows 1 to nb_vectors up to the mark column, so the shape is checked
    // first. An empty field gets through here and gives np = 0, which pass refuses.
    if (c.nb_vectors > 0 && (c.v.lo1() != 1 || c.v.hi1() < c.nb_vectors || c.v.hi2() < cdf_layout::mark_column))
        throw io_failure("vector table does not hold " + std::to_string(c.nb_vectors) + " rows of 7 columns");

    // A fresh copy in every pass, so that each pass selects the same points.
    s.field = c.v;
    table2<float>& f = s.field;
    for (int32_t i = 1; i <= c.nb_vectors; ++i) {
        // A value of 12 in column 6 turns a mark of 0 into 10, which the selection below rejects;
        // values strictly between -10 and 10 leave the mark alone.
        if (f(i, 6) >= 10.0f) f(i, 7) = f(i, 7) + 10.0f;
        if (f(i, 6) <= -10.0f) f(i, 7) = f(i, 7) - 10.0f;
    }

    const float half_dt = 0.5f * c.dt;
    int32_t np = 0;
    for (int32_t i = 1; i <= c.nb_vectors; ++i) {
        // A NaN mark also compares unequal to 0, so such a vector is skipped too.
        if (f(i, 7) != 0.0f) continue;
        const float x = f(i, 1), y = f(i, 2), u = f(i, 3), v = f(i, 4);
        // With dt = 0.5, x = 10 and u = 4 the fit point lies at 10 - 0.25 * 4 = 9; the velocity is
        // stored unchanged.
        const float xp = x - half_dt * u, yp = y - half_dt * v;
        // One such value would spoil the point box and the fit, so the vector is dropped and the
        // run goes on. The shifted position is tested as well, because finite inputs can still
        // overflow in it.
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(u) || !std::isfinite(v) || !std::isfinite(xp) ||
            !std::isfinite(yp))
            continue;
        // Tested before the increment, so exactly max_points vectors fit the tables and the next
        // one stops the run.
        if (np == max_points) throw stop{" ERROR --- Too many vectors ---"};
        ++np;
        w.xp(np) = xp;
        w.yp(np) = yp;
        w.up(np) = u;
        w.vp(np) = v;
    }
    w.np = np;
    return np;
}

// One velocity component: fit, then value, d/dx and d/dy into the given columns of vd; a value that is
// not finite stops the run.
void component(ospen_state& s, const char* name, const table1<float>& values, const char* const texts[3],
               const int columns[3]) {
    work_tables& w = *s.work;
    modnetcdf& c = s.cdf;
    const int32_t m = s.opt.m, n = s.opt.n;
    calsp(w.np, w.xp, w.yp, values, w.patch_weights, w.patch_linear, w.patch_start, w.indx, s.nx, s.ny, c.ro,
          w.spline, maxp);
    // The three kinds in one walk over the grid; their progress texts stand on one line.
    esgd_all(w.xp, w.yp, w.np, w.patch_weights, w.patch_linear, w.patch_start, w.indx, w.band_xmin, w.band_xmax,
             s.nx, w.band_ymin, w.band_ymax, s.ny, w.grid_values, w.grid_ddx, w.grid_ddy, max_points, s.dx, s.dy, m,
             n);
    const table1<float>* results[3] = {&w.grid_values, &w.grid_ddx, &w.grid_ddy};
    // A fit that overflowed is never written.
    for (const table1<float>* r : results)
        for (int32_t k = 1; k <= m * n; ++k)
            if (!std::isfinite((*r)(k)))
                throw stop{std::string(" ERROR --- ") + name + " is not finite on the grid ---"};
    // All three results have been checked before the first is copied, so a stop leaves this
    // component's columns of vd untouched.
    std::string progress;
    for (int kind = 1; kind <= 3; ++kind) {
        progress += texts[kind - 1];
        const int col = columns[kind - 1];
        for (int32_t k = 1; k <= m * n; ++k) c.vd(k, col) = (*results[kind - 1])(k);
    }
    console::raw(progress);
}

}  // namespace

work_tables::work_tables() : spline(maxp) {
    for (table1<float>* t : {&xp, &yp, &up, &vp}) t->resize(1, max_points, 0.0f);
    for (table1<double>* t : {&band_xmin, &band_xmax, &band_ymin, &band_ymax}) t->resize(1, max_patches + 1, 0.0);
    // One entry more than there are patches: the count of patch k is patch_start(k + 1) -
    // patch_start(k), so the last patch needs an end entry.
    patch_start.resize(1, max_patches + 1, 0);
    indx.resize(1, max_indx, 0);
    patch_weights.resize(1, max_indx, 0.0);
    patch_linear.resize(1, 3 * max_patches, 0.0);
    for (table1<float>* t : {&grid_values, &grid_ddx, &grid_ddy}) t->resize(1, gmaxx * gmaxy, 0.0f);
}

void read_command_line(ospen_state& s, const std::vector<std::string>& args) {
    options& opt = s.opt;
    bool complete = !args.empty();
    std::string_view name;  // the last "-f" value
    // Every position is examined, also one just taken as a value.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const fixed_text<120> arg(args[i]);
        if (arg == "-V") {
            console::line() << "OsPEN VERSION: " << version;
            throw usage_stop();
        }
        const bool is_option = arg == "-f" || arg == "-ro" || arg == "-m" || arg == "-n" || arg == "-nopt" ||
                               arg == "-kc";
        if (!is_option) continue;
        if (i + 1 >= args.size()) {
            complete = false;
            continue;
        }
        // Taking a value does not advance i: with "-f -m 5" the word "-m" becomes the file name
        // and is then read as an option with the value 5.
        const std::string_view text = args[i + 1];
        // A value is read only when it is a plain number as written.
        const auto real_value = [&] {
            return char2real(checked_option_value(arg.trimmed(), text, 120));
        };
        // Rounded from the real reading, so "-m 64.6" gives 65. Both readers run only in the
        // branches of numeric options, so a file name is never parsed as a number.
        const auto int_value = [&] { return num::nint(real_value()); };
        if (arg == "-f") {
            name = text;
        } else if (arg == "-ro") {
            opt.ro = real_value();
            opt.ro_given = true;
            // The coefficient is kept twice: the passes fit with s.cdf.ro, which reading the file
            // may replace, and ospen_run restores it from opt.ro.
            s.cdf.ro = static_cast<double>(opt.ro);
            console::line() << "smooth coefficient set to :" << opt.ro;
        } else if (arg == "-m") {
            opt.m = int_value();
        } else if (arg == "-n") {
            opt.n = int_value();
        } else if (arg == "-nopt") {
            opt.nopt = int_value();
        } else if (arg == "-kc") {
            s.cdf.kc = real_value();
        }
    }
    // A name made of blanks alone counts as not given.
    opt.filename_given = name.find_first_not_of(' ') != std::string_view::npos;
    if (!complete || !opt.filename_given || !opt.ro_given || opt.nopt < 1) {
        usage();
        if (args.empty()) throw usage_stop("Enter valids parameters please");
        throw stop{"Enter valids parameters please"};
    }
    // Checked before anything is opened, the name completed with ".nc" included, so that no other file
    // is taken for a cut name.
    opt.filename = checked_name(name, "Stopped");
    // The result is dropped: this call only checks that the completed name fits, and filename
    // itself is completed when the file is read.
    if (!opt.filename.contains(".nc")) checked_name(opt.filename.trim() + ".nc", "Stopped");
}

void minmax(const table1<float>& a, int32_t count, float& amin, float& amax) {
    amin = 3.4028235e38f;
    amax = -3.4028235e38f;
    for (int32_t i = 1; i <= count; ++i) {
        if (a(i) < amin) amin = a(i);
        // The negated test would also take a NaN; the points that pass hands over are finite
        // because select_points drops the others.
        if (!(a(i) < amax)) amax = a(i);
    }
}

void chknum(const table1<int32_t>& patch_start, int32_t nx, int32_t ny, int32_t& nmin, int32_t& nmax) {
    // patch_start(2) serves as the count of the first patch, which needs patch_start(1) to be 0.
    // Counts of 12, 9 and 15 are stored as 0, 12, 21, 36 and give nmin = 9 and nmax = 15.
    nmin = nmax = patch_start(2);
    for (int32_t k = 2; k <= nx * ny; ++k) {
        const int32_t count = patch_start(k + 1) - patch_start(k);
        if (count < nmin) nmin = count;
        if (count > nmax) nmax = count;
    }
}

void smoothit(table2<float>& a, int32_t m, int32_t n) {
    for (int32_t j = 1; j <= n; ++j) {
        for (int32_t i = 1; i <= m; ++i) {
            float sum = a(i, j);
            int32_t neighbours = 0;
            if (i > 1) sum += a(i - 1, j), ++neighbours;
            if (i < m) sum += a(i + 1, j), ++neighbours;
            if (j > 1) sum += a(i, j - 1), ++neighbours;
            if (j < n) sum += a(i, j + 1), ++neighbours;
            a(i, j) = sum / static_cast<float>(neighbours);
        }
    }
}

// With the same velocities and dt this reverses the shift made in select_points, up to rounding.
void flo(table1<float>& x, table1<float>& y, const table1<float>& u, const table1<float>& v, int32_t count, float dt) {
    const float half_dt = 0.5f * dt;
    for (int32_t i = 1; i <= count; ++i) {
        x(i) = x(i) + half_dt * u(i);
        y(i) = y(i) + half_dt * v(i);
    }
}

std::vector<std::string> patch_table(const table1<int32_t>& patch_start, int32_t nx, int32_t ny) {
    std::vector<std::string> out;
    std::vector<int32_t> header;
    for (int32_t i = 1; i <= nx; ++i) header.push_back(i);
    layout_lines(out, header, true);
    for (int32_t j = 1; j <= ny; ++j) {
        std::vector<int32_t> row{j};
        for (int32_t i = 1; i <= nx; ++i) {
            // Patches are numbered along x first: with nx = 3, column 2 of row 2 is patch 2 + 3 *
            // 1 = 5.
            const int32_t k = i + nx * (j - 1);
            row.push_back(patch_start(k + 1) - patch_start(k));
        }
        layout_lines(out, row, false);
    }
    return out;
}

namespace {

// The pass of run_pass; a failed check stops the run when last is set.
bool pass(ospen_state& s, bool last) {
    modnetcdf& c = s.cdf;
    options& o = s.opt;
    const int32_t m = o.m, n = o.n;
    console::line() << "m,n,gmaxx,gmaxy" << m << n << gmaxx << gmaxy;
    // Tested here too because run_pass can be called without going through ospen_run; the table
    // sizes and divisions below rely on it.
    if (const char* fault = grid_fault(m, n)) throw stop{fault};

    const std::string hyphens(33, '-');
    console::raw("");
    console::line() << hyphens;
    console::line() << "Processing file:" << o.filename.trimmed();
    console::line() << hyphens;

    const int32_t np = select_points(s);
    work_tables& w = *s.work;
    console::line() << "Ro" << c.ro;
    console::line() << "np" << np;
    // No partition gives every patch enough points.
    if (np < min_patch_points)
        throw stop{" ERROR --- the file has " + std::to_string(np) + " valid vectors, a patch needs at least " +
                   std::to_string(min_patch_points) + " ---"};

    c.nb_vec_patch = m * n;
    // Each pass starts from zeros. Columns 1 and 2 take the grid coordinates, 3 and 4 the values
    // of U and V, 5 and 6 the derivatives of U, 7 and 8 those of V; column 9 stays 0 here.
    c.vd.clear();
    c.vd.resize(1, m * n, 1, 9, 0.0f);

    minmax(w.xp, np, s.xmin, s.xmax);
    minmax(w.yp, np, s.ymin, s.ymax);
    // Dividing by m - 1 puts the first and last grid points on the edges of the point box: from 0
    // to 10 with m = 11 the step is 1. Double precision keeps the difference of two large floats
    // from overflowing.
    s.dx = (static_cast<double>(s.xmax) - static_cast<double>(s.xmin)) / static_cast<double>(m - 1);
    s.dy = (static_cast<double>(s.ymax) - static_cast<double>(s.ymin)) / static_cast<double>(n - 1);
    // The band counts printed here are still those of the previous partition, 0 before the first
    // one.
    console::line() << m << n << np << s.xmin << s.xmax << s.ymin << s.ymax << s.nx << s.ny;
    if (np >= 1 && (s.xmax == s.xmin || s.ymax == s.ymin))
        throw stop{" ERROR --- point box has zero width or height ---"};

    cutvf(m, n, np, s.xmin, s.xmax, s.ymin, s.ymax, s.nx, s.ny, w.band_xmin, w.band_xmax, w.band_ymin, w.band_ymax,
          o.nopt, overlap, nxmax, nymax, iflag);
    cpdr(np, w.xp, w.yp, w.band_xmin, w.band_xmax, s.nx, w.band_ymin, w.band_ymax, s.ny, w.patch_start);

    // The last entry is the total over all patches, a point being counted in each patch that holds
    // it. It must fit indx before ipcr fills that table, and exceeding it stops the run without a
    // rerun.
    if (w.patch_start(s.nx * s.ny + 1) > max_indx) throw stop{"-- too many points for INDX --"};
    int32_t nmin = 0, nmax = 0;
    chknum(w.patch_start, s.nx, s.ny, nmin, nmax);
    const char* failed = nullptr;
    // Too full is tested before too empty, so a partition that is both lowers nopt.
    if (nmax > maxp) {
        const int32_t lower = num::to_int(static_cast<float>(o.nopt) - static_cast<float>(o.nopt) * dopt0);
        // 300 becomes 270. The bound o.nopt - 1 ensures a decrease when a tenth is less than one
        // point, so 5 becomes 4, and the outer max keeps nopt at 1 or more.
        o.nopt = std::max(std::min(lower, o.nopt - 1), 1);
        failed = too_many_per_patch;
    } else if (nmin < min_patch_points) {
        // 300 becomes 315; for 8 the twentieth is too small to count, so the step of one below
        // makes it 9.
        const int32_t higher = num::to_int(static_cast<float>(o.nopt) + static_cast<float>(o.nopt) * dopt1);
        // At least one more, without passing the largest int32.
        o.nopt = std::max(higher, o.nopt == std::numeric_limits<int32_t>::max() ? o.nopt : o.nopt + 1);
        failed = too_few_per_patch;
    }
    if (failed) {
        // The changed nopt stays in s.opt, so the rerun uses it, and a second pass in ospen_run
        // begins with the value that worked in the first.
        if (last) throw stop{failed};
        console::line() << failed;
        return false;
    }

    console::raw("");
    console::line() << "Patch distribution:";
    for (const std::string& l : patch_table(w.patch_start, s.nx, s.ny)) console::raw(l);

    console::raw("");
    console::line() << "Spline calculation:";
    // Runs only after the counts have passed, since it takes patch_start as the layout for the
    // point lists in indx.
    ipcr(np, w.xp, w.yp, w.band_xmin, w.band_xmax, s.nx, w.band_ymin, w.band_ymax, s.ny, w.patch_start, w.indx);
    console::line() << "m,n" << m << n;

    static const char* const u_texts[3] = {" Evaluating  u..", " dudx..", " dudy"};
    static const char* const v_texts[3] = {" Evaluating  v..", " dvdx..", " dvdy"};
    static const int u_columns[3] = {3, 5, 6};
    static const int v_columns[3] = {4, 7, 8};
    console::raw(" Interpolating U ..");
    // Both components share the points, the partition and the result tables. component copies its
    // results into vd before it returns, so the V call may overwrite them.
    component(s, "U", w.up, u_texts, u_columns);
    console::raw("");
    console::raw(" Interpolating V ..");
    component(s, "V", w.vp, v_texts, v_columns);
    console::line() << true;

    console::raw("");
    console::raw("");
    console::raw(" writing .v file..");
    for (int32_t j = 1; j <= n; ++j) {
        // Computed from the index instead of by adding dy repeatedly, so rounding does not build
        // up along the grid: ymin = 2, dy = 0.5 and j = 3 give 3.
        const float y = static_cast<float>(static_cast<double>(s.ymin) + static_cast<double>(j - 1) * s.dy);
        for (int32_t i = 1; i <= m; ++i) {
            // The x index runs fastest: with m = 4, i = 2 and j = 3 the row is 2 + 4 * 2 = 10. The
            // component values copied by k must be in this same order.
            const int32_t k = i + m * (j - 1);
            c.vd(k, 1) = static_cast<float>(static_cast<double>(s.xmin) + static_cast<double>(i - 1) * s.dx);
            c.vd(k, 2) = y;
        }
    }
    return true;
}

// A pass, run again with the changed nopt while it fails its checks, at most max_reruns times.
void pass_until_done(ospen_state& s) {
    // Run 0 is the first attempt, so with max_reruns = 20 there are at most 21; in the last one a
    // failed check throws, which ends the loop.
    for (int32_t run = 0; !pass(s, run == max_reruns); ++run) console::line() << "Phew..";
    console::line() << "Phew..";
}

}  // namespace

// With last unset, a failed count check comes back as false and the caller decides whether to try
// again.
bool run_pass(ospen_state& s) { return pass(s, false); }

void ospen_run(ospen_state& s, const std::vector<std::string>& args) {
    read_command_line(s, args);
    // A grid the passes would refuse stops the run before the file is read.
    if (const char* fault = grid_fault(s.opt.m, s.opt.n)) {
        console::line() << "m,n,gmaxx,gmaxy" << s.opt.m << s.opt.n << gmaxx << gmaxy;
        throw stop{fault};
    }
    // Allocated only after the options and grid size are accepted, so a refused command line does
    // not pay for the large tables.
    s.work = std::make_unique<work_tables>();
    modnetcdf& c = s.cdf;

    // Held until this function returns, so the read, the rewrite and the final replacement all
    // happen under the same lock.
    const target_lock lock = lock_target(s.opt.filename);
    // This also completes opt.filename in place; the later calls rely on the completed name.
    rd_netcdf(c, s.opt.filename);
    showmodnetcdf(c);
    // Clears the flag of the field being processed, so the rewrite leaves out its old grid and the
    // run can append a new one.
    if (c.qel2 == 1)
        c.patch2 = 0;
    else
        c.patch = 0;
    wr_netcdf(s, s.opt.filename);
    console::line() << "wr_cdf ok";
    // Reading the file may have replaced ro with the stored coefficient; the command line's value
    // must be back before the first pass.
    c.ro = static_cast<double>(s.opt.ro);

    pass_until_done(s);
    if (s.opt.ro > pass_threshold) {
        // Smoothed grid, then an interpolating pass on the same points.
        console::line() << "Writing first vectors ro!=0";
        c.patch_nx = s.opt.m;
        c.patch_ny = s.opt.n;
        console::line() << "**" << s.opt.filename.view() << "**";
        // The smoothed grid has to be appended before the next pass, which clears vd and fills it
        // again.
        add_patch_results_cdf(s, s.opt.filename);
        s.opt.ro = 0.0f;
        c.ro = 0.0;
        pass_until_done(s);
    } else {
        // One pass: its grid is both the smoothed and the interpolated one.
        c.patch_nx = s.opt.m;
        c.patch_ny = s.opt.n;
        console::line() << "**" << s.opt.filename.view() << "**";
        add_patch_results_cdf(s, s.opt.filename);
    }
    console::line() << "Writing ro==0";
    // vd now holds the grid of the last pass: the one fitted with ro = 0 after two passes, or the
    // only one.
    add_patch_results_cdf_0(s, s.opt.filename);
    c.vd.clear();
    commit_output(s);
    console::line() << "RETURN :" << int32_t{0};
    s.work.reset();
}

int ospen_main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return run_program("ospen", stop_style::prefixed, [&] {
        // Created inside the callable, so the tables and any uncommitted output object are
        // released when it returns or a caught stop unwinds it.
        auto s = std::make_unique<ospen_state>();
        ospen_run(*s, args);
    });
}

}  // namespace ospen
