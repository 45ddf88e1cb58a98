// The smoothing program: smooths the unmarked vectors of one field of a velocity-field file onto a
// regular grid with thin-plate splines, patch by patch, and appends the grids to the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "calsp.hpp"
#include "fixed_text.hpp"
#include "modnetcdf.hpp"
#include "safe_replace.hpp"
#include "table.hpp"

namespace ospen {

constexpr int32_t version = 20070112;

// Limits of a run; the work tables are sized for them once, at start.
constexpr int32_t gmaxx = 200, gmaxy = 200;  // largest output grid
constexpr int32_t nxmax = 24, nymax = 24;    // largest numbers of bands
constexpr int32_t max_patches = nxmax * nymax;
constexpr int32_t maxp = 4000;               // largest number of points of one patch
constexpr int32_t max_points = 40000;        // selected vectors
constexpr int32_t max_indx = max_patches * maxp;
constexpr int32_t iflag = 2;                 // partition rule: as many bands in x as in y
constexpr float overlap = 0.2f;              // relative overlap of neighbouring patches
constexpr float dopt0 = 0.1f, dopt1 = 0.05f; // relative change of nopt after a too full / too empty patch
constexpr int32_t min_patch_points = 10;
constexpr float pass_threshold = 0.001f;     // a second, interpolating pass follows when ro exceeds it
constexpr int32_t max_reruns = 20;           // reruns of a pass that fails its patch-count checks

// Run options, set only from the command line.
struct options {
    fixed_text<120> filename;  // "-f"; completed with ".nc" by the reader
    bool filename_given = false;
    float ro = 0.0f;  // "-ro"
    bool ro_given = false;
    int32_t m = 300, n = 300;  // "-m", "-n"
    int32_t nopt = 300;        // "-nopt"
};

// Tables of one pass, sized for the limits.
struct work_tables {
    work_tables();
    table1<float> xp, yp, up, vp;  // selected points, moved back by half a time step, and their velocity
    int32_t np = 0;
    table1<double> band_xmin, band_xmax, band_ymin, band_ymax;
    table1<int32_t> patch_start, indx;
    table1<double> patch_weights, patch_linear;
    table1<float> grid_values, grid_ddx, grid_ddy;  // value, d/dx and d/dy of one component at every grid point
    spline_work spline;
};

struct ospen_state {
    options opt;
    modnetcdf cdf;
    std::unique_ptr<work_tables> work;  // obtained when the options are read
    table2<float> field;                // the pass's copy of the field's vectors (status push applied)
    int32_t nx = 0, ny = 0;             // band counts of the last partition
    float xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    double dx = 0, dy = 0;
    // The run's new file: the rewrite and the appends go to it; it replaces the user's file only at the end.
    std::unique_ptr<safe_replace> out;
};

// Takes the options from the arguments (program name excluded). No argument, no "-f" or "-ro", an option
// without its value or a "-nopt" below 1 print the usage text and stop with "Enter valids parameters
// please" (a normal end only without arguments); "-V" prints the version and stops. A value that is not
// a plain decimal number as written ("-m", "-n" and "-nopt" rounded) prints why and stops with the same
// words. A file name that, completed with ".nc", does not fit its field
// stops with "Stopped". "-ro" and "-kc" also set ro and kc of s.cdf.
void read_command_line(ospen_state& s, const std::vector<std::string>& args);

// Smallest and largest of a(1..count); 3.4028235e38 and its negative for count <= 0.
void minmax(const table1<float>& a, int32_t count, float& amin, float& amax);

// Smallest and largest point count of the nx*ny patches.
void chknum(const table1<int32_t>& patch_start, int32_t nx, int32_t ny, int32_t& nmin, int32_t& nmax);

// Each element of the m by n table a becomes the mean of itself and its neighbours along both indices,
// element after element (updated values are used). Not called by the program.
void smoothit(table2<float>& a, int32_t m, int32_t n);

// Moves count points forward by half a time step of their velocity. Not called by the program.
void flo(table1<float>& x, table1<float>& y, const table1<float>& u, const table1<float>& v, int32_t count, float dt);

// The patch-count table in its fixed layout: header "(6x,3x,16i5)", rows "(i6,3x,16i5)".
std::vector<std::string> patch_table(const table1<int32_t>& patch_start, int32_t nx, int32_t ny);

// One pass with the smoothing coefficient s.cdf.ro: fills s.cdf.vd (m*n rows, 9 columns). Returns false
// when the patch-count checks fail (nopt is then changed and nothing is computed).
bool run_pass(ospen_state& s);

// The whole program on the given arguments.
void ospen_run(ospen_state& s, const std::vector<std::string>& args);

// Entry point used by main: exit status of the run.
int ospen_main(int argc, char** argv);

// The run's new file for the completed name: created on the first call (empty, or holding the user's
// file when the first stage to write is an appender); later calls give the same file.
safe_replace& output_file(ospen_state& s, const std::string& file, bool copy_existing);

// The new file replaces the user's file.
void commit_output(ospen_state& s);

}  // namespace ospen
