// The vector-flagging program: marks false vectors of one field of a velocity-field file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fixed_text.hpp"
#include "modnetcdf.hpp"
#include "table.hpp"

namespace keldmark {

constexpr int32_t version = 20041214;

// Run options, set only from the command line.
struct options {
    fixed_text<120> filename;             // "-f"
    int32_t flagIndex1 = 0;               // "-fi1": 1 marks signed units digit -2
    int32_t flagIndex2 = 0;               // "-fi2": 1 marks signed units digit 3
    int32_t flagIndex3 = 0;               // "-fi3": 1 marks 2 (first field) or 4 (second field)
    float correlationThreshold = 0.0f;    // "-threshC"
    float velocityThreshold = 0.0f;       // "-threshV", a displacement in pixels
    int32_t iter = 0;                     // "-iter", replaced by the pass selection
};

// Per-vector work tables of the pass, index 1 to n.
struct pass_tables {
    table1<int32_t> unitDigit{"unitDigit"}, signedUnitDigit{"signedUnitDigit"};
    table1<int32_t> isIndex1{"isIndex1"}, isIndex2{"isIndex2"}, isIndex3{"isIndex3"};
    table1<int32_t> isLowCorr{"isLowCorr"}, isSlow{"isSlow"}, isFlagged{"isFlagged"};
};

struct keldmark_state {
    options opt;
    modnetcdf cdf;
    pass_tables work;
    float threshold_x = 0.0f, threshold_y = 0.0f;  // velocity thresholds in the file's unit
    bool velocity_rule = false;                    // false when no scale or time step allows them
};

// Takes the options from the arguments (program name excluded). No argument prints the usage text and
// stops with "Enter valids parameters please"; "-V" prints the version and stops silently. A numeric
// option without value ("missing value for -fi1"), or whose value is not a plain decimal number as
// written (the integer options rounded), prints why and stops with "Enter valids parameters please" and
// status 1. A file name longer than its field stops with "Stopped".
void read_command_line(options& opt, const std::vector<std::string>& args);

// The file name cut before the last "." of its last path component; taken whole when that has none.
fixed_text<120> base_name(const fixed_text<120>& filename);

// Units digit of |F| (0 to 9; 0 for a non-finite F), and the same with the sign of F.
int32_t unit_digit(float f);
int32_t signed_unit_digit(float f);

// Rejection mark: 10 times the verdict plus the old mark's magnitude modulo 10.
float new_mark(float old_mark, int32_t flagged);

// Pass 2 when the file holds a second field, else 1; prints the pass heading.
int32_t select_pass(keldmark_state& s);

// Applies the flag rules to the field of the pass chosen in s.opt.iter, rewrites its rejection marks and
// sets its step flag.
void flag_vectors(keldmark_state& s);

// The whole program on the given arguments: options, reading, one pass, writing.
void keldmark_run(keldmark_state& s, const std::vector<std::string>& args);

// Entry point used by main: exit status of the run.
int keldmark_main(int argc, char** argv);

}  // namespace keldmark
