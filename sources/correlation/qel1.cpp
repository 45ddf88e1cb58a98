/*
 * Runs one correlation from command line to output file, each stage reading and filling the same
 * state. The configuration is read and checked first, then images and mesh are prepared, the
 * planes are correlated and their peaks located, and rd_corr runs before the table is built and
 * written. Peaks come by one of three ways: fitted while the planes are computed, by the HART
 * stages, or by find_peak afterwards. The order of the calls is the only link between the stages.
 */
#include "qel1.hpp"

#include <ctime>
#include <memory>
#include <sstream>

#include "check_run_parameters.hpp"
#include "console.hpp"
#include "defaultmesh.hpp"
#include "find_peak.hpp"
#include "find_peak_hart.hpp"
#include "make_xcorrelation.hpp"
#include "name_field.hpp"
#include "output_name.hpp"
#include "prepare_netcdf.hpp"
#include "rd_corr.hpp"
#include "rd_grille.hpp"
#include "rd_images.hpp"
#include "read_cmx.hpp"
#include "read_mek_info.hpp"
#include "read_xml.hpp"
#include "stop.hpp"
#include "subhart.hpp"
#include "wr_netcdf.hpp"

namespace qel1 {

namespace {

constexpr int32_t version = 20081117;

// Console lines go to `to` while the object lives, then to `back`.
struct lines_to {
    // The restore sits in the destructor so that the former stream returns even when an exception
    // leaves the scope. Copying is deleted because a second object would restore it twice.
    lines_to(std::ostream* to, std::ostream* back) : back_(back) { console::set_out(to); }
    ~lines_to() { console::set_out(back_); }
    lines_to(const lines_to&) = delete;
    lines_to& operator=(const lines_to&) = delete;
    std::ostream* back_;
};

// Processor time of the whole process, not elapsed time: waiting is not counted, and work on
// several threads can add up to more than the wall clock shows.
double processor_time() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// The last -f wins, and a -f without a following value is ignored. -V stops at once, whatever came
// before it. `name` is a view into `args`, so it must be turned into the stored name before `args`
// goes away.
void scan_command_line(qel1_state& s, const std::vector<std::string>& args) {
    std::string_view name;  // the last "-f" value, without trailing blanks
    bool named = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const fixed_text<120> arg(args[i]);
        if (arg == "-V") {
            console::line() << "QEL1 version :" << version;
            throw usage_stop();
        }
        if (arg == "-f" && i + 1 < args.size()) {
            name = args[i + 1];
            // For a value of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0,
            // which leaves an empty name.
            name = name.substr(0, name.find_last_not_of(' ') + 1);
            named = true;
            console::line() << "QEL1 use " << name << " for the processing parameters";
        }
    }
    if (!named) {
        console::line() << "Usage -f configfile; -V version";
        throw usage_stop();
    }
    s.mek.configfilename = checked_name(name);
}

void banner() {
    const std::string stars(70, '*');
    std::string middle = "* QEL1 version 20060710, PIV image cross-correlation";
    // Padding to 69 puts the closing star in column 70, under the end of the star lines.
    middle.resize(69, ' ');
    middle += '*';
    console::raw(stars);
    console::raw(middle);
    console::raw(stars);
}

void read_configuration(qel1_state& s) {
    s.cdf.convect_flow = 1;
    s.mek.xml = 0;
    // The style is chosen by text found anywhere in the name, .cmx before .xml: "a.xml.cmx" is
    // read as cmx. A name with neither goes to the MEK reader.
    if (s.mek.configfilename.contains(".cmx")) {
        read_cmx(s);
        s.mek.cmx = 1;
    } else if (s.mek.configfilename.contains(".xml")) {
        read_xml(s, 1);
        s.mek.xml = 1;
    } else {
        console::line() << "MEK style";
        read_mek_info(s);
        s.mek.cmx = 0;
    }
    check_run_parameters(s);
}

}  // namespace

void qel1_run(qel1_state& s, const std::vector<std::string>& args) {
    s.sys.osname = "linux";
    scan_command_line(s, args);
    banner();
    read_configuration(s);

    rd_images(s);
    defaultmesh(s);
    rd_grille(s);
    console::line() << "nx,ny" << s.mek.nx << s.mek.ny;

    const double start = processor_time();
    // The tables ib and is have a first node to show only when the mesh is not empty; otherwise
    // the configured sizes are printed.
    if (s.grid.mg * s.grid.ng > 0) {
        console::line() << "ib,is" << s.grid.ib(1, 1) << s.grid.ib(1, 2) << s.grid.is(1, 1) << s.grid.is(1, 2);
    } else {
        console::line() << "ib,is" << s.mek.ibsx << s.mek.ibsy << s.mek.isrx << s.mek.isry;
    }
    // The direct method alone fits each plane as soon as it is computed, so the planes are never
    // kept; the fit's lines come after the correlation's, as they would from the two stages.
    const bool fit_each = planes_handed_on(s) && s.cdf.hart != 1;
    std::ostringstream fit_lines;
    bool fitted = false;  // the stage handed every plane on to the fit
    if (fit_each) {
        // Must precede the correlation, whose callback already fits peaks.
        begin_peaks(s);
        std::ostream* const lines = &console::out();
        fitted = make_xcorrelation(s, xcorr_kernel::fastest, [&](int32_t n, const float* plane, int ld) {
            // Redirects for one fit only, so lines the correlation prints between two fits still
            // go straight to the console.
            const lines_to held(&fit_lines, lines);
            fit_peak(s, n, plane, ld);
        });
    } else {
        make_xcorrelation(s);
    }
    const double end = processor_time();
    console::line() << "Time of operation 1 was " << static_cast<float>(end - start) << " seconds";

    // `fitted` can be false even when `fit_each` was true; then find_peak does the work. It is
    // never true with hart equal to 1, since that rules out `fit_each`.
    if (fitted) {
        console::out() << fit_lines.str();
    } else if (s.cdf.hart == 1) {
        console::line() << "HART";
        subhart(s, hart_grid_shape(s));
        find_peak_hart(s);
    } else {
        find_peak(s);
    }
    console::line() << "rd_corr";
    rd_corr(s);

    const std::string base = output_base_name(s);
    prepare_netcdf(s);
    console::line() << base << "**";
    wr_netcdf(s, base);
    console::line() << "RETURN : " << int32_t{0};
}

int qel1_main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    auto s = std::make_unique<qel1_state>();
    return run_program("qel1", stop_style::prefixed, [&] { qel1_run(*s, args); });
}

}  // namespace qel1
