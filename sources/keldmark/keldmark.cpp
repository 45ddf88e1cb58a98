/*
 * Runs one flagging pass over a velocity-field file, with keldmark_run handing a single
 * keldmark_state from step to step. The command line fills opt, the reader fills cdf, and
 * flag_vectors uses both to fill the work tables and rewrite column 7 of the chosen field, which
 * the writer then stores. The order is fixed: the file name comes from the options, the lock on it
 * precedes the read, and flag_vectors relies on the opt.iter that select_pass sets from the file's
 * contents.
 */
#include "keldmark.hpp"

#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "console.hpp"
#include "keldmark_char2real.hpp"
#include "keldmark_io.hpp"
#include "name_field.hpp"
#include "numeric.hpp"
#include "option_value.hpp"
#include "stop.hpp"

namespace keldmark {

namespace {

void usage() {
    const std::string stars(46, '*');
    console::line() << stars;
    console::line() << "Usage keldmarks -f filename";
    console::line() << "-fi1 flagIndex1 -fi2 flagIndex2 -fi3 flagIndex3 ";
    console::line() << "-threshC correlationThreshold -threshV velocityThreshold";
    console::line() << "-maskName";
    console::line() << "-" << version;
    console::line() << stars;
}

// Value of the option at args[i]: a plain number as written, converted. The option must not be the last
// argument.
float option_value(const std::vector<std::string>& args, std::size_t i) {
    const std::string option = fixed_text<120>(args[i]).trim();
    if (i + 1 >= args.size()) {
        console::line() << "missing value for " << option;
        throw stop{"Enter valids parameters please"};
    }
    // The conversion looks at 80 characters.
    return char2real(checked_option_value(option, args[i + 1], 80));
}

// An integer option: the value rounded.
int32_t int_option(const std::vector<std::string>& args, std::size_t i) { return num::nint(option_value(args, i)); }

}  // namespace

// Arguments that match no option are passed over without a message. Since values are examined as
// options too, "-f -V" takes "-V" as the name and then stops on it with the version. Options are
// handled from left to right, so a bad value ahead of "-V" stops the run first.
void read_command_line(options& opt, const std::vector<std::string>& args) {
    if (args.empty()) {
        usage();
        throw usage_stop("Enter valids parameters please");
    }
    std::optional<std::string_view> name;  // the last "-f" value
    // Every position is examined, also one just taken as a value.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const fixed_text<120> arg(args[i]);
        if (arg == "-V") {
            console::line() << "keldmark VERSION: " << version;
            throw usage_stop();
        } else if (arg == "-f") {
            // A trailing "-f" stores an empty view, so checked_name still runs on it. The view
            // points into args, which outlives it.
            name = i + 1 < args.size() ? std::string_view(args[i + 1]) : std::string_view();
        } else if (arg == "-iter") {
            opt.iter = int_option(args, i);
        } else if (arg == "-fi1") {
            opt.flagIndex1 = int_option(args, i);
        } else if (arg == "-fi2") {
            opt.flagIndex2 = int_option(args, i);
        } else if (arg == "-fi3") {
            opt.flagIndex3 = int_option(args, i);
        } else if (arg == "-threshC") {
            opt.correlationThreshold = option_value(args, i);
        } else if (arg == "-threshV") {
            opt.velocityThreshold = option_value(args, i);
        }
    }
    // Checked before anything is opened, so that no other file is taken for a cut name.
    if (name) opt.filename = checked_name(*name, "Stopped");
}

// "run.1/field.nc" gives "run.1/field". For "run.1/field" the last dot is at 3, before the
// component start at 6, so it belongs to the directory and the name is returned whole.
fixed_text<120> base_name(const fixed_text<120>& filename) {
    const std::string_view name = filename.trimmed();
    const std::size_t slash = name.rfind('/');
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot < start) return filename;
    return fixed_text<120>(name.substr(0, dot));
}

// The remainder is taken before the cast, so even 1e20 fits an int32_t; a NaN or infinity has to
// leave earlier because its conversion to an integer is undefined. -12.7 gives 12.7, then 2.7,
// then 2.
int32_t unit_digit(float f) {
    if (!std::isfinite(f)) return 0;
    return static_cast<int32_t>(std::trunc(std::fmod(std::fabs(static_cast<double>(f)), 10.0)));
}

int32_t signed_unit_digit(float f) {
    const int32_t u = unit_digit(f);
    return f < 0.0f ? -u : u;
}

// The old tens digit is dropped, so marks do not pile up over repeated runs: 13 becomes 13 when
// flagged and 3 when not. The sign goes too: -2.5 flagged becomes 12.5.
float new_mark(float old_mark, int32_t flagged) {
    // The exact remainder of |M| by 10 (fraction included) is a float again.
    const float rest = static_cast<float>(std::fmod(std::fabs(static_cast<double>(old_mark)), 10.0));
    return static_cast<float>(10 * flagged) + rest;
}

int32_t select_pass(keldmark_state& s) {
    s.opt.iter = s.cdf.qel2 == 1 ? 2 : 1;
    console::line() << (s.opt.iter == 2 ? "Working on qel2 fields" : "Working on qel1 fields");
    return s.opt.iter;
}

// The index rules work independently of each other, then the correlation rule looks at what they
// left, then the velocity rule at what that left. A vector is flagged when any of the five tables
// holds 1.
void flag_vectors(keldmark_state& s) {
    const bool second = s.opt.iter == 2;
    modnetcdf& c = s.cdf;
    table2<float>& v = second ? c.v2 : c.v;
    const int32_t n = second ? c.nb_vectors2 : c.nb_vectors;
    const float dt = second ? c.dt2 : c.dt;
    const options& o = s.opt;

    // Columns 3 to 7 of every row are used.
    if (n > 0 && (v.lo1() > 1 || v.hi1() < n || v.lo2() > 3 || v.hi2() < 7)) {
        console::line() << "vector table too small for the rejection mark:" << v.n1() << "rows," << v.n2()
                        << "columns";
        throw stop{"Stopped"};
    }

    pass_tables& w = s.work;
    // The rule loops below write ones and no zeros, so the tables must start at zero. With n = 0
    // they are empty and each loop is skipped.
    for (table1<int32_t>* t : {&w.unitDigit, &w.signedUnitDigit, &w.isIndex1, &w.isIndex2, &w.isIndex3,
                               &w.isLowCorr, &w.isSlow, &w.isFlagged})
        t->resize(1, n, 0);

    for (int32_t i = 1; i <= n; ++i) {
        w.unitDigit(i) = unit_digit(v(i, 6));
        w.signedUnitDigit(i) = signed_unit_digit(v(i, 6));
    }

    if (o.flagIndex1 == 1) {
        console::line() << "flagIndex1 == 1";
        for (int32_t i = 1; i <= n; ++i)
            if (w.signedUnitDigit(i) == -2) w.isIndex1(i) = 1;
    }
    if (o.flagIndex2 == 1) {
        console::line() << "flagIndex2 == 1";
        for (int32_t i = 1; i <= n; ++i)
            if (w.signedUnitDigit(i) == 3) w.isIndex2(i) = 1;
    }

    // Pixel displacement to the file's velocity unit; without a scale or a time step the rule is off.
    s.velocity_rule = c.pixcmx != 0.0f && c.pixcmy != 0.0f && dt != 0.0f;
    // A threshold of 2 pixels with a scale of 100 and a time step of 0.001 becomes 2 / 100 / 0.001
    // = 20. The divisions are reached only when all three divisors are nonzero.
    if (s.velocity_rule) {
        s.threshold_x = o.velocityThreshold / c.pixcmx / dt;
        s.threshold_y = o.velocityThreshold / c.pixcmy / dt;
    } else {
        s.threshold_x = s.threshold_y = 0.0f;
        if (o.velocityThreshold != 0.0f) console::line() << "threshV ignored: no pixel scale or time step";
    }

    if (o.flagIndex3 == 1) {
        console::line() << "flagIndex3 == 1";
        const int32_t digit = second ? 4 : 2;
        for (int32_t i = 1; i <= n; ++i)
            if (w.signedUnitDigit(i) == digit) w.isIndex3(i) = 1;
    }

    // The comparison is strict, so a value equal to the threshold passes, and so does a NaN. With
    // the default threshold 0 only negative values in column 5 are caught.
    for (int32_t i = 1; i <= n; ++i)
        if (w.isIndex1(i) == 0 && w.isIndex2(i) == 0 && w.isIndex3(i) == 0 && v(i, 5) < o.correlationThreshold)
            w.isLowCorr(i) = 1;

    // Both components must lie below their thresholds; one fast component is enough to keep the
    // vector. A threshold of 0 catches nothing, as a magnitude is not below 0.
    if (s.velocity_rule)
        for (int32_t i = 1; i <= n; ++i)
            if (w.isLowCorr(i) == 0 && w.isIndex3(i) == 0 && w.isIndex2(i) == 0 && w.isIndex1(i) == 0 &&
                std::fabs(v(i, 3)) < s.threshold_x && std::fabs(v(i, 4)) < s.threshold_y)
                w.isSlow(i) = 1;

    for (int32_t i = 1; i <= n; ++i) {
        if (w.isSlow(i) == 1 || w.isLowCorr(i) == 1 || w.isIndex3(i) == 1 || w.isIndex1(i) == 1 ||
            w.isIndex2(i) == 1) {
            w.isFlagged(i) = 1;
            console::line() << "flagmagenta" << i;
        }
    }

    (second ? c.fix2 : c.fix) = 1;

    // Unflagged vectors are rewritten as well, which clears a verdict left by an earlier run.
    for (int32_t i = 1; i <= n; ++i) v(i, 7) = new_mark(v(i, 7), w.isFlagged(i));
}

void keldmark_run(keldmark_state& s, const std::vector<std::string>& args) {
    read_command_line(s.opt, args);
    const fixed_text<120> base = base_name(s.opt.filename);
    // The lock needs a named local to last until this function returns; as a temporary it would be
    // gone before the read. It also covers an exit by exception.
    const target_lock lock = lock_target(base.trim());
    rd_netcdf(s.cdf, base.trim());
    select_pass(s);
    flag_vectors(s);
    wr_netcdf(s.cdf, base.trim());
}

int keldmark_main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return run_program("keldmark", stop_style::bare, [&] {
        auto s = std::make_unique<keldmark_state>();
        keldmark_run(*s, args);
    });
}

}  // namespace keldmark
