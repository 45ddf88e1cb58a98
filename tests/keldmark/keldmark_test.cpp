/*
 * Checks the command line, the text conversions and the flagging pass of keldmark by calling them
 * directly with small tables of inputs and expected results. The first tests cover text to integer
 * and real conversion, which the option values go through; the next ones feed argument lists to
 * read_command_line and compare the options, the stop word and the console text. The rule tests
 * build a keldmark_state in memory, run select_pass and then flag_vectors on it, and compare
 * column 7 of the vector table with the expected marks. The console text is compared character for
 * character, so a changed blank or line order in the program fails here.
 */
#include "keldmark.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "console.hpp"
#include "cvtsi.hpp"
#include "keldmark_char2real.hpp"
#include "stage_run.hpp"
#include "stop.hpp"

using namespace keldmark;

// Blanks on either side are dropped before the conversion, and a sign without digits counts as 0.
// The last two rows are the ends of the int32_t range, which must still be accepted; one step
// further is expected to fail in the next test.
TEST(Cvtsi, AcceptedTexts) {
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {"0", 0},         {"  42", 42},      {"-7   ", -7},         {"+5", 5},
        {"007", 7},       {"-", 0},          {" + ", 0},            {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<int32_t>::min()},
    };
    for (const auto& c : cases) EXPECT_EQ(cvtsi(c.text), c.value) << "'" << c.text << "'";
}

// The message quotes the text without its trailing blanks, so "1x  " appears as '1x' and a text of
// blanks as ''. Blanks inside the text stay and make it invalid. A tab is no blank here, and a
// number outside int32_t is refused, not wrapped or clamped.
TEST(Cvtsi, RejectedTextsNameTheText) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "not an integer: ''"},
        {"   ", "not an integer: ''"},
        {"x", "not an integer: 'x'"},
        {"1x  ", "not an integer: '1x'"},
        {"1 2", "not an integer: '1 2'"},
        {"- 1", "not an integer: '- 1'"},
        {"--1", "not an integer: '--1'"},
        {"1.5", "not an integer: '1.5'"},
        {"1e3", "not an integer: '1e3'"},
        {"\t1", "not an integer: '\t1'"},
        {"2147483648", "not an integer: '2147483648'"},
        {"-2147483649", "not an integer: '-2147483649'"},
        {"99999999999999999999999", "not an integer: '99999999999999999999999'"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure_of([&] { cvtsi(c.text); }), c.message) << "'" << c.text << "'";
}

// The number ends at the first blank after it, so "  3.25  7" gives 3.25 and "0.5 junk" gives 0.5.
// Either side of the point may be empty. "-0.5" and "-.5" guard the sign: the part before the
// point converts to 0 in both, so the minus has to be carried over to the result separately.
TEST(Char2real, NumbersWithAndWithoutFraction) {
    const struct {
        std::string text;
        float value;
    } cases[] = {
        {"1", 1.0f},
        {"-3", -3.0f},
        {"1.5", 1.5f},
        {"-1.5", -1.5f},
        {"-0.5", -0.5f},
        {"-.5", -0.5f},
        {"+.5", 0.5f},
        {".5", 0.5f},
        {"2.", 2.0f},
        {"-2.", -2.0f},
        {"1.05", 1.05f},
        {"0.49", 0.49f},
        {"-12.125", -12.125f},
        {"  3.25  7", 3.25f},
        {"0.5 junk", 0.5f},
        // Only the first 80 characters count: the 81st is cut off.
        {"1." + std::string(78, '0') + "7", 1.0f},
        {std::string(79, ' ') + "4" + "x", 4.0f},
    };
    // In the last row 79 blanks and the "4" fill the 80 characters exactly. The "x" is character
    // 81; if it were read, "4x" would be refused.
    for (const auto& c : cases) EXPECT_EQ(char2real(c.text), c.value) << "'" << c.text << "'";
    // EXPECT_EQ can't check this, because -0.0f == 0.0f holds; only the sign bit tells the two
    // apart.
    EXPECT_TRUE(std::signbit(char2real("-0.0")));
}

// The messages show which piece was being converted. The text is split at the first point, so
// "1.2.3" fails on '2.3' and "1.5e3" on '5e3', while "1e3" has no point and fails as a whole. The
// digits after the point go through the integer conversion too, so "0.12345678901" fails because
// 12345678901 exceeds int32_t. A fraction with its own sign, or a blank before the point, gives
// the other message with the full text.
TEST(Char2real, TextsThatAreNoNumber) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"x", "not an integer: 'x'"},
        {"1.x", "not an integer: 'x'"},
        {"x.5", "not an integer: 'x'"},
        {"1.5e3", "not an integer: '5e3'"},
        {"1e3", "not an integer: '1e3'"},
        {"1.2.3", "not an integer: '2.3'"},
        {"- 1.5", "not an integer: '- 1'"},
        {"1.-5", "not a number: '1.-5'"},
        {"1 .5", "not a number: '1 .5'"},
        {"0.12345678901", "not an integer: '12345678901'"},
        {"", "not an integer: ''"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure_of([&] { char2real(c.text); }), c.message) << "'" << c.text << "'";
}

// An empty argument list counts as a call for help: the usage text is printed and the run stops
// with the same word as for a bad option value.
TEST(KeldmarkCommandLine, NoArgumentPrintsUsage) {
    options o;
    const run_result r = run([&] { read_command_line(o, {}); });
    EXPECT_TRUE(r.stopped) << "no stop";
    EXPECT_EQ(r.word, "Enter valids parameters please");
    const std::string stars = " " + std::string(46, '*') + "\n";
    EXPECT_EQ(r.out, stars +
                              " Usage keldmarks -f filename\n"
                              " -fi1 flagIndex1 -fi2 flagIndex2 -fi3 flagIndex3 \n"
                              " -threshC correlationThreshold -threshV velocityThreshold\n"
                              " -maskName\n"
                              " - 20041214\n" +
                              stars);
}

// Arguments take effect from left to right. "-fi1 1" is already stored when "-V" stops the run,
// and "-fi2 x" behind it is not converted, otherwise the bad value would end the run with its own
// message and a non-empty word.
TEST(KeldmarkCommandLine, VersionStopsAfterEarlierOptions) {
    options o;
    const run_result r = run([&] { read_command_line(o, {"-fi1", "1", "-V", "-fi2", "x"}); });
    EXPECT_TRUE(r.stopped) << "no stop";
    EXPECT_EQ(r.word, "");
    EXPECT_EQ(r.out, " keldmark VERSION:  20041214\n");
    EXPECT_EQ(o.flagIndex1, 1);  // nearest integer of 0.5
}

// Integer options are read as real numbers and then rounded, so "-fi1 0.5" is valid and gives 1.
// Option names are case-sensitive: "-F", like the stray words "x" and "other", is skipped without
// a message and leaves the file name alone.
TEST(KeldmarkCommandLine, OptionValues) {
    options o;
    read_command_line(o, {"-maskName", "m.png", "-f", "run7.nc", "-fi1", "0.5", "-fi2", "2", "-fi3", "1",
                          "-threshC", "-0.5", "-threshV", "2", "-iter", "2", "-F", "x", "other"});
    EXPECT_EQ(o.filename, "run7.nc");
    EXPECT_EQ(o.flagIndex1, 1);
    EXPECT_EQ(o.flagIndex2, 2);
    EXPECT_EQ(o.flagIndex3, 1);
    EXPECT_EQ(o.correlationThreshold, -0.5f);
    EXPECT_EQ(o.velocityThreshold, 2.0f);
    EXPECT_EQ(o.iter, 2);

    // A value that spells an option also acts as that option; a later "-f" wins; "-f" last gives no name.
    options p;
    // The first "-f" takes "-fi1" as its name, and "-fi1" is then looked at again as an option
    // that takes "1". "b.nc" replaces that name, and the last "-f", with nothing behind it, blanks
    // it again.
    read_command_line(p, {"-f", "-fi1", "1", "-fi2", "-1.5", "-f", "b.nc", "-f"});
    EXPECT_EQ(p.filename, "");
    EXPECT_TRUE(p.filename.blank());
    EXPECT_EQ(p.flagIndex1, 1);
    EXPECT_EQ(p.flagIndex2, -2);  // halves away from zero
}

// A file name longer than its field is refused with the word "Stopped", never cut to another name; only
// the last "-f" counts, and 120 characters fit.
TEST(KeldmarkCommandLine, FileNameLongerThanItsFieldStops) {
    // 117 + 3 gives exactly the 120 characters that fit, 122 + 3 gives 125.
    const std::string fits = std::string(117, 'r') + ".nc", too_long = std::string(122, 'r') + ".nc";
    options o;
    const run_result r = run([&] { read_command_line(o, {"-f", too_long, "-fi1", "1"}); });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.word, "Stopped");
    EXPECT_EQ(r.out, " file name longer than 120 characters: " + too_long + "\n");
    EXPECT_TRUE(o.filename.blank());

    options p;
    // The overlong first name does no harm because the length is judged on the name that finally
    // counts. The two blanks added to the second make 122 characters, yet it passes, since
    // trailing blanks are not counted.
    read_command_line(p, {"-f", too_long, "-f", fits + "  "});
    EXPECT_EQ(p.filename, fits);
    const run_result v = run([&] { read_command_line(p, {"-f", too_long, "-V"}); });
    EXPECT_EQ(v.word, "");  // the version stop comes first
}

// The argument behind a numeric option is taken as its value even when it spells an option: in
// "-fi1 -threshC 0.5" the text "-threshC" is what fails to convert. A numeric option at the end of
// the line is an error too, unlike a final "-f".
TEST(KeldmarkCommandLine, BadValuesEndTheRun) {
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"-fi1", "x"}, " value of -fi1 is not a plain decimal number: x\n"},
        {{"-iter", "x"}, " value of -iter is not a plain decimal number: x\n"},
        {{"-threshC", "0.3e1"}, " value of -threshC is not a plain decimal number: 0.3e1\n"},
        {{"-fi1", "-threshC", "0.5"}, " value of -fi1 is not a plain decimal number: -threshC\n"},
        {{"-f", "a.nc", "-threshV"}, " missing value for -threshV\n"},
        {{"-fi3"}, " missing value for -fi3\n"},
    };
    // Two nested try blocks are needed because the capture dies when the exception leaves the
    // outer one. The inner handler compares the text while cap still exists and rethrows; the
    // outer handler then checks the stop itself.
    for (const auto& c : cases) {
        options o;
        try {
            console::capture cap;
            try {
                read_command_line(o, c.args);
            } catch (...) {
                EXPECT_EQ(cap.text(), c.message) << c.args[0];
                throw;
            }
            // Reached only when read_command_line returns normally, which is a failure for these
            // argument lists.
            ADD_FAILURE() << "no stop: " << c.args[0];
        } catch (const stop& e) {
            EXPECT_EQ(e.word, "Enter valids parameters please");
            EXPECT_EQ(e.status, exit_status::stopped);
        }
    }
}

// The path does not exist, so an attempt to open it before the options are checked would show up
// as different output. Exactly one line is expected, the one about the bad value.
TEST(KeldmarkCommandLine, ConversionFailsBeforeTheFileIsRead) {
    auto s = std::make_unique<keldmark_state>();
    const run_result r = run([&] { keldmark_run(*s, {"-f", "/nonexistent/run.nc", "-threshC", "a"}); });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.out, " value of -threshC is not a plain decimal number: a\n");
}

// A point in a directory name is no suffix: "dir.x/run" stays whole, though its last point is in
// "dir.x". Of several points in the file name only the last one counts, so "a.b.nc" gives "a.b",
// and ".nc" leaves an empty name.
TEST(KeldmarkBaseName, CutBeforeTheLastDotOfTheLastComponent) {
    const struct {
        const char* name;
        const char* base;
    } cases[] = {
        {"run7.nc", "run7"}, {"a.b.nc", "a.b"},         {"run7", "run7"},          {"dir.x/run", "dir.x/run"},
        {"dir.x/run.nc", "dir.x/run"}, {"", ""},        {".nc", ""},               {"./run.nc", "./run"},
    };
    for (const auto& c : cases) EXPECT_EQ(base_name(fixed_text<120>(c.name)), c.base) << c.name;
}

// The fraction is dropped towards zero before the digit is taken: 9.1 gives 9 and -0.5 gives 0.
// unit_digit ignores the sign while signed_unit_digit keeps it, so -12 gives 2 and -2. Values
// beyond int32_t, infinities and NaN are expected to give 0, which matches none of the digit
// rules.
TEST(KeldmarkDigits, UnitsDigitOfTheStatusCode) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float f;
        int32_t unit, signed_unit;
    } cases[] = {
        {3.3f, 3, 3},  {-2.0f, 2, -2},   {9.1f, 9, 9},   {13.0f, 3, 3},   {-12.0f, 2, -2}, {0.0f, 0, 0},
        {-0.0f, 0, 0}, {1.0f, 1, 1},     {2.0f, 2, 2},   {-3.0f, 3, -3},  {-0.5f, 0, 0},   {-10.0f, 0, 0},
        {1e10f, 0, 0}, {-3e9f, 0, 0},    {inf, 0, 0},    {-inf, 0, 0},    {std::nanf(""), 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unit_digit(c.f), c.unit) << c.f;
        EXPECT_EQ(signed_unit_digit(c.f), c.signed_unit) << c.f;
    }
}

// The old mark is reduced to its magnitude below ten, and 10 is added when the vector is flagged.
// So 19.75 becomes 9.75 or 19.75, and -11 becomes 1 or 11. An old verdict is thereby replaced, not
// added to, and repeated runs don't pile up tens.
TEST(KeldmarkMarks, TensHoldTheVerdictUnitsStay) {
    const struct {
        float old_mark;
        float kept, flagged;
    } cases[] = {
        {0.0f, 0.0f, 10.0f},  {1.0f, 1.0f, 11.0f},  {10.0f, 0.0f, 10.0f}, {11.0f, 1.0f, 11.0f},
        {1.5f, 1.5f, 11.5f},  {-11.0f, 1.0f, 11.0f}, {21.0f, 1.0f, 11.0f}, {19.75f, 9.75f, 19.75f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(new_mark(c.old_mark, 0), c.kept) << c.old_mark;
        EXPECT_EQ(new_mark(c.old_mark, 1), c.flagged) << c.old_mark;
    }
}

namespace {

// One test vector: the values for columns 3 to 7 of the table, in that order. c is compared with
// the correlation threshold, f is the status code the digit rules look at, and m is the mark
// before the pass.
struct vec {
    float u, v, c, f, m;
};

// Compares the bytes because == would fail on a NaN that was left untouched, and one of the rows
// below holds a NaN. It also tells -0 from 0.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Rows and columns of the table count from 1, the field vector from 0, hence the i - 1. Columns 1
// and 2 get values made from the row number, so a pass that changed them or mixed up rows would be
// noticed.
void fill(table2<float>& t, const std::vector<vec>& field) {
    const int n = static_cast<int>(field.size());
    t.resize(1, n, 1, 7);
    for (int i = 1; i <= n; ++i) {
        const vec& x = field[static_cast<std::size_t>(i - 1)];
        t(i, 1) = 0.1f * static_cast<float>(i);
        t(i, 2) = 0.2f * static_cast<float>(i);
        t(i, 3) = x.u;
        t(i, 4) = x.v;
        t(i, 5) = x.c;
        t(i, 6) = x.f;
        t(i, 7) = x.m;
    }
}

// The scales of 4 and the time step of 0.5 multiply to 2, so a velocity threshold of 2 becomes 2 /
// (4 * 0.5) = 1.0 in table units. The expected marks of the velocity cases rest on these numbers.
std::unique_ptr<keldmark_state> state_with(const options& o, const std::vector<vec>& field) {
    auto s = std::make_unique<keldmark_state>();
    s->opt = o;
    s->cdf.nb_coord = s->cdf.nb_dim = 2;
    s->cdf.pixcmx = s->cdf.pixcmy = 4.0f;
    s->cdf.dt = 0.5f;
    s->cdf.nb_vectors = static_cast<int32_t>(field.size());
    fill(s->cdf.v, field);
    return s;
}

// With both thresholds left at 0 the velocity rule marks nothing and the correlation rule marks
// only negative values, so a test can look at the digit rules alone.
options with(int fi1, int fi2, int fi3, float threshC = 0.0f, float threshV = 0.0f) {
    options o;
    o.flagIndex1 = fi1;
    o.flagIndex2 = fi2;
    o.flagIndex3 = fi3;
    o.correlationThreshold = threshC;
    o.velocityThreshold = threshV;
    return o;
}

// Runs pass selection and the pass; returns the console text.
std::string run_pass(keldmark_state& s) {
    // The capture has to exist before select_pass, which already prints, and the selection has to
    // precede the pass that depends on it.
    console::capture cap;
    select_pass(s);
    flag_vectors(s);
    return cap.text();
}

}  // namespace

// The digit rules compare the signed units digit: -2 for the first, 3 for the second and, in the
// first field, 2 for the third. The correlation rule needs a value strictly below its threshold,
// so a NaN is not marked. The velocity rule needs both components strictly below the limit in
// magnitude: (0.5, 1.0) passes at 1.0, (0.5, 0.75) is marked. The lines of the enabled digit rules
// come first, then one line per marked vector in row order.
TEST(KeldmarkRules, VerdictsMarksAndLines) {
    const std::string head = " Working on qel1 fields\n";
    const struct {
        const char* name;
        options opt;
        std::vector<vec> field;
        std::vector<float> marks;
        std::string text;
    } cases[] = {
        {"fi1 marks -2 and -12",
         with(1, 0, 0),
         {{5, 5, 0.5f, -2, 0}, {5, 5, 0.5f, -12, 0}, {5, 5, 0.5f, 2, 0}, {5, 5, 0.5f, 3.3f, 0}, {5, 5, 0.5f, 1, 0}},
         {10, 10, 0, 0, 0},
         head + " flagIndex1 == 1\n flagmagenta 1\n flagmagenta 2\n"},
        {"fi2 marks 3, 3.3, 13, not -3",
         with(0, 1, 0),
         {{5, 5, 0, 3, 0}, {5, 5, 0, 3.3f, 0}, {5, 5, 0, 13, 0}, {5, 5, 0, -3, 0}},
         {10, 10, 10, 0},
         head + " flagIndex2 == 1\n flagmagenta 1\n flagmagenta 2\n flagmagenta 3\n"},
        {"fi3 marks 2 in the first field",
         with(0, 0, 1),
         {{5, 5, 0, 2, 0}, {5, 5, 0, 4, 0}, {5, 5, 0, -2, 0}, {5, 5, 0, 12, 0}},
         {10, 0, 0, 10},
         head + " flagIndex3 == 1\n flagmagenta 1\n flagmagenta 4\n"},
        {"flag index 2 enables nothing",
         with(2, 2, 2),
         {{5, 5, 0, -2, 0}, {5, 5, 0, 3, 0}, {5, 5, 0, 2, 0}},
         {0, 0, 0},
         head},
        {"default correlation threshold marks negative C only",
         with(0, 0, 0),
         {{5, 5, -1, 1, 0}, {5, 5, 0, 1, 0}, {5, 5, -1e-7f, 1, 0}},
         {10, 0, 10},
         head + " flagmagenta 1\n flagmagenta 3\n"},
        {"threshC 0.5 is strict",
         with(0, 0, 0, 0.5f),
         {{5, 5, 0.5f, 1, 0}, {5, 5, 0.49f, 1, 0}, {5, 5, std::nanf(""), 1, 0}},
         {0, 10, 0},
         head + " flagmagenta 2\n"},
        {"threshV 2 with scales 4 and dt 0.5 gives 1.0 on both axes, strictly",
         with(0, 0, 0, 0.0f, 2.0f),
         {{0.5f, 1.0f, 0, 1, 0}, {0.5f, 0.75f, 0, 1, 0}, {-0.5f, -0.75f, 0, 1, 0}, {1.0f, 0.5f, 0, 1, 0},
          {0.99f, -0.99f, 0, 1, 0}},
         {0, 10, 10, 0, 10},
         head + " flagmagenta 2\n flagmagenta 3\n flagmagenta 5\n"},
        {"a vector marked by several rules prints once",
         with(1, 1, 1, 0.5f, 100.0f),
         {{0, 0, -1, -2, 0}, {0, 0, 0.1f, 3, 0}, {0, 0, 0.1f, 1, 0}},
         {10, 10, 10},
         head + " flagIndex1 == 1\n flagIndex2 == 1\n flagIndex3 == 1\n flagmagenta 1\n flagmagenta 2\n"
                " flagmagenta 3\n"},
        {"status code 0 matches no digit rule",
         with(1, 1, 1),
         {{5, 5, 0, 0, 0}, {5, 5, 0, -0.5f, 0}},
         {0, 0},
         head + " flagIndex1 == 1\n flagIndex2 == 1\n flagIndex3 == 1\n"},
        {"old marks keep their units digit",
         with(1, 0, 0),
         {{5, 5, 0, 1, 10}, {5, 5, 0, -2, 1}, {5, 5, 0, 1, 11}, {5, 5, 0, -2, 10}, {5, 5, 0, 1, 1}},
         {0, 11, 1, 10, 1},
         head + " flagIndex1 == 1\n flagmagenta 2\n flagmagenta 4\n"},
        {"empty field",
         with(1, 1, 1, 0.5f, 2.0f),
         {},
         {},
         head + " flagIndex1 == 1\n flagIndex2 == 1\n flagIndex3 == 1\n"},
    };
    for (const auto& c : cases) {
        auto s = state_with(c.opt, c.field);
        // Kept from before the pass, to show below that columns 1 to 6 come out bit for bit the
        // same.
        const table2<float> before = s->cdf.v;
        EXPECT_EQ(run_pass(*s), c.text) << c.name;
        EXPECT_EQ(s->cdf.fix, 1) << c.name;
        EXPECT_EQ(s->cdf.fix2, 0) << c.name;
        const pass_tables& w = s->work;
        for (int i = 1; i <= static_cast<int>(c.field.size()); ++i) {
            EXPECT_EQ(s->cdf.v(i, 7), c.marks[static_cast<std::size_t>(i - 1)]) << c.name << " vector " << i;
            for (int j = 1; j <= 6; ++j)
                EXPECT_TRUE(same_bits(s->cdf.v(i, j), before(i, j))) << c.name << " column " << j;
            // Each marked vector is marked by exactly one rule.
            EXPECT_EQ(w.isIndex1(i) + w.isIndex2(i) + w.isIndex3(i) + w.isLowCorr(i) + w.isSlow(i), w.isFlagged(i))
                << c.name << " vector " << i;
        }
    }
}

// The threshold is divided by scale and time step, so a zero in one of them makes the rule
// unusable; it is then skipped with a message. With threshV 0 the rule is off and the zeros go
// unmentioned. Both vectors have zero velocity and would be marked if the rule ran; the second is
// marked through its correlation of -1 instead, which shows that the other rules still work.
TEST(KeldmarkRules, VelocityRuleWithoutScaleOrTimeStep) {
    const struct {
        float pixcmx, pixcmy, dt, threshV;
        bool message;
    } cases[] = {
        {0, 4, 0.5f, 2, true}, {4, 0, 0.5f, 2, true}, {4, 4, 0, 2, true}, {0, 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        auto s = state_with(with(0, 0, 0, 0.0f, c.threshV), {{0, 0, 0, 1, 0}, {0, 0, -1, 1, 0}});
        s->cdf.pixcmx = c.pixcmx;
        s->cdf.pixcmy = c.pixcmy;
        s->cdf.dt = c.dt;
        const std::string note = c.message ? " threshV ignored: no pixel scale or time step\n" : "";
        EXPECT_EQ(run_pass(*s), " Working on qel1 fields\n" + note + " flagmagenta 2\n");
        EXPECT_EQ(s->cdf.v(1, 7), 0.0f);
        EXPECT_EQ(s->cdf.v(2, 7), 10.0f);
    }
}

TEST(KeldmarkRules, SecondFieldWhenTheFileHoldsOne) {
    // "-iter 1" is overruled by the file: the second field is worked on, with its own time step.
    options o = with(0, 0, 1, 0.0f, 2.0f);
    o.iter = 1;
    auto s = state_with(o, {{0, 0, 0, 4, 0}, {0, 0, 0, 2, 0}});
    s->cdf.qel2 = 1;
    s->cdf.dt2 = 1.0f;  // thresholds 0.5
    s->cdf.nb_vectors2 = 4;
    // With a limit of 2 / (4 * 1.0) = 0.5, the third vector is slow on both axes and the fourth is
    // not, because 0.6 is above it. In the second field the third digit rule looks for 4, not 2,
    // so the first vector stays unmarked and the second goes from 1 to 11. Four rows against two
    // in the first field reveal a pass that uses the wrong count.
    fill(s->cdf.v2, {{5, 5, 0, 2, 0}, {5, 5, 0, 4, 1}, {0.4f, 0.4f, 0, 1, 0}, {0.4f, 0.6f, 0, 1, 0}});
    const table2<float> first = s->cdf.v;
    EXPECT_EQ(run_pass(*s), " Working on qel2 fields\n flagIndex3 == 1\n flagmagenta 2\n flagmagenta 3\n");
    EXPECT_EQ(s->opt.iter, 2);
    EXPECT_EQ(s->cdf.fix2, 1);
    EXPECT_EQ(s->cdf.fix, 0);
    EXPECT_EQ(s->threshold_x, 0.5f);
    const float marks[] = {0, 11, 10, 0};
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(s->cdf.v2(i, 7), marks[i - 1]) << i;
    // The first field holds codes 4 and 2 and zero velocities, so a pass that strayed into it
    // would leave marks.
    for (int i = 1; i <= 2; ++i)
        for (int j = 1; j <= 7; ++j) EXPECT_EQ(s->cdf.v(i, j), first(i, j));

    // "-iter 2" on a file without second field still works on the first.
    options p = with(0, 0, 1);
    p.iter = 2;
    // The codes 2 and 4 show which field's rule applied: only the 2 is marked, as in a first
    // field.
    auto t = state_with(p, {{0, 0, 0, 2, 0}, {0, 0, 0, 4, 0}});
    EXPECT_EQ(run_pass(*t), " Working on qel1 fields\n flagIndex3 == 1\n flagmagenta 1\n");
    EXPECT_EQ(t->cdf.fix, 1);
}

TEST(KeldmarkRules, TableWithoutMarkColumnStops) {
    auto s = state_with(with(0, 0, 0), {{0, 0, 0, 1, 0}});
    // Six columns leave no place for the mark in column 7. The run must stop with the word
    // "Stopped" instead of writing outside the table.
    s->cdf.v.resize(1, 1, 1, 6);
    const run_result r = run([&] { run_pass(*s); });
    EXPECT_TRUE(r.stopped) << "no stop";
    EXPECT_EQ(r.word, "Stopped");
}
