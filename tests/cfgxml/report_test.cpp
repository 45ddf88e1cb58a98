// Report writer, control-format transform, number IDs and string utilities.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "cfgxml_strings.hpp"
#include "cfgxml_test_util.hpp"

using namespace cfgxml_test;

namespace {

TEST(Report, TaggedTextAndControlFormat) {
    const std::string text = "<qel1><image1>a.png</image1><a x=1 y=b/></qel1>";
    cfgxml x;
    ASSERT_FALSE(read_text(x, text).stopped);
    EXPECT_EQ(
        report(x),
        " <qel1>\n   <image1>\n      a.png\n   </image1>\n   <a\n     x=1\n     y=b\n     >\n   </a>\n </qel1>\n");
    EXPECT_EQ(x.ll().this_->tag, "qel1");  // the cursor is left on the first top-level tag

    // The tree is unchanged, only its written form differs. Attribute text gets quotes, numbers do
    // not, and neither does the text content a.png. The list ends with !EOB.
    x.setwrite_exm(true);
    EXPECT_EQ(report(x),
              " !qel1\n   !image1\n      a.png\n   !END\n   !a\n     x=1\n     y='b'\n   !END\n !END\n !EOB\n");
}

TEST(Report, QuotingInTheControlFormat) {
    cfgxml x;
    x.ll_add_list("L");
    x.ll_opentag("t");
    // A value is quoted unless it reads as a number, is empty or already ends in a quote. So 1.5d0
    // stays bare, while TRUE and 1_0 count as text, and x' is left as it is despite having no
    // opening quote.
    for (const auto& [id, value] : {std::pair{"a", "1.5d0"}, {"b", "abc"}, {"c", "'x'"}, {"d", "TRUE"}, {"e", ""},
                                    {"f", "x'"}, {"g", "1_0"}}) {
        x.ll_addid(id, value);
    }
    x.setwrite_exm(true);
    EXPECT_EQ(report(x),
              " !t\n   a=1.5d0\n   b='abc'\n   c='x'\n   d='TRUE'\n   e=\n   f=x'\n   g='1_0'\n !END\n !EOB\n");
}

TEST(Report, HeaderAndAListWithoutTags) {
    cfgxml x;
    ASSERT_FALSE(read_text(x, "<!-- empty -->", 3, "E").stopped);
    // The last argument switches the header on. The header is wrapped in comment marks, so it
    // would be skipped if the report were read in again, and a list without tags adds nothing
    // after it.
    const outcome r = run([&] { x.ll_report("E", cfgxml::output_unit, 1); });
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(r.out,
              " <!--\n"
              " ==================================================\n"
              " ====           LINKLIST REPORT               =====\n"
              " ==================================================\n"
              " \n"
              " LL_ID:     <<<<<<<<>E<>>>>>>>>\n"
              " -->\n"
              " \n");
}

TEST(Report, Failures) {
    cfgxml x;
    outcome r = run([&] { x.ll_report("L", cfgxml::output_unit, 0); });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.out, " ERROR STOP IN LINKLIST REPORT: THERE IS NO LIST AT ALL!\n");
    x.ll_add_list("L");
    // The list name appears in the message as given, with its trailing blank.
    r = run([&] { x.ll_report("M ", cfgxml::output_unit, 0); });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.out, " ERROR STOP IN LINKLIST REPORT: THERE IS NO LIST CALLED M \n");
}

TEST(Report, IdUnderItsTagsOwnName) {
    cfgxml x;
    x.ll_add_list("L");
    x.ll_opentag("t");
    x.ll_addid("t", "bare");
    x.ll_opentag("u");
    x.ll_addid("U", "named");
    // An ID named like its tag is text content and is written as a bare value. U differs from the
    // tag u in case, so it keeps its name.
    EXPECT_EQ(report(x), " <t>\n   bare\n   <u>\n      U=named\n   </u>\n </t>\n");
}

TEST(Report, DeepNestingIsCappedAt512Blanks) {
    cfgxml x;
    x.ll_add_list("L");
    // The tags are never closed here; the report writes the closing line for each by itself.
    for (int i = 0; i < 200; ++i) x.ll_opentag("t");
    const std::string out = report(x);
    // A line starts with one blank of its own and then at most 512 of indentation, so 513 blanks
    // must occur and 514 must not.
    EXPECT_NE(out.find("\n " + std::string(512, ' ') + "</t>\n"), std::string::npos);
    EXPECT_EQ(out.find(std::string(514, ' ')), std::string::npos);
}

struct transform_case {
    const char* what;
    bool paw;
    std::string text;
    std::string transformed;
};

class Transform : public ::testing::TestWithParam<transform_case> {};

TEST_P(Transform, GivesTaggedText) {
    const auto& c = GetParam();
    cfgxml x;
    x.settransform_exm(true);
    // In addition to the plain transform, which is already on at this point.
    if (c.paw) x.set_paw(true);
    // Level 1 keeps pairs such as x=1 as plain text, so a case cannot fail over how pairs are
    // delimited.
    const outcome r = read_text(x, c.text, 1);
    ASSERT_FALSE(r.stopped) << r.out;
    EXPECT_EQ(x.mod().readstring, c.transformed);
}

// An !END closes the innermost open tag and is written with that tag's name, so the names are kept
// on a stack. A mark starts a new tag even without a blank before it. The closing name is cut to
// 32 letters while the opening one keeps its 40 in the text, which still fits because the parser
// compares 32.
INSTANTIATE_TEST_SUITE_P(
    Cases, Transform,
    ::testing::Values(
        transform_case{"nested tags closed by END", false, "!qel1\n!image1 a.png\n!END\n!END",
                       "<qel1> <image1> a.png </image1> </qel1>"},
        transform_case{"lower case end", false, "!a x=1 !end", "<a> x=1 </a>"},
        transform_case{"quotes removed and EOB dropped in the control format", true, "!a v='word' !END !EOB",
                       "<a> v=word </a> "},
        transform_case{"EOB kept as a tag", false, "!a !EOB", "<a> <EOB>"},
        transform_case{"tags without blanks between", false, "!a!b !END!END", "<a><b> </b></a>"},
        transform_case{"lone mark at the end dropped", false, "!a x!", "<a> x"},
        transform_case{"closing name cut to 32 characters", false, "!" + std::string(40, 'n') + " !END",
                       std::string("<").append(40, 'n').append("> </").append(32, 'n').append(">")}),
    [](const auto& info) { return test_name(info.param.what); });

TEST(Transform, ReadBackThroughTheParser) {
    cfgxml x;
    x.settransform_exm(true);
    ASSERT_FALSE(read_text(x, "!qel1\n  !image1 a.png !END\n!END\n", 3).stopped);
    x.ll_selectlist("L");
    x.ll_selecttag("DOWN", "image1", 1);
    fixed_text<16> one[1];
    x.ll_getstring("image1", std::span<fixed_text<16>>(one));
    // The transform runs after the blanks have been compacted, so those around a.png remain. The
    // array form keeps the leading one, and the trailing one is lost among the padding.
    EXPECT_EQ(one[0], " a.png");
}

TEST(Transform, EndWithNoTagOpenStops) {
    cfgxml x;
    x.settransform_exm(true);
    // The !END comes before any tag is open, so there is no name to close. The message quotes the
    // text from there up to the next mark.
    const outcome r = read_text(x, "!END !a");
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.out, " ERROR STOP IN CFGXML: TRANSFORM_PAW:\n NO TAG LEFT FOR CLOSING !END !\n");
}

TEST(Transform, SwitchesOfTheControlFormat) {
    cfgxml x;
    x.set_paw(true);
    EXPECT_TRUE(x.mod().tpaw);
    EXPECT_TRUE(x.mod().ttransform_paw);
    // Turning the control format on also turns the transform on, but turning it off leaves the
    // transform running; that needs its own call.
    x.set_paw(false);
    EXPECT_FALSE(x.mod().tpaw);
    EXPECT_TRUE(x.mod().ttransform_paw);
    x.settransform_exm(false);
    EXPECT_FALSE(x.mod().ttransform_paw);
}

TEST(Strings, CaseAndIntegers) {
    using namespace cfgxml_strings;
    // Only the letters change; trailing blanks are kept, so the length stays the same.
    EXPECT_EQ(uppercase("abc  "), "ABC  ");
    EXPECT_EQ(lowercase("AbC-Z9"), "abc-z9");
    EXPECT_EQ(i_2_s(-12), "-12");
    EXPECT_EQ(i_2_s(0), "0");
    EXPECT_EQ(i_2_s(1000000000), "1000000000");
    EXPECT_EQ(i_2_s(INT_MIN), "-2147483648");
    // The message is a warning here: the digits returned are still right. The check sits inside
    // the call so that value and output both come from one conversion.
    const outcome r = run([] { EXPECT_EQ(i_2_s(INT_MAX), "2147483647"); });
    EXPECT_EQ(r.out, " ERROR STOP IN INTEGER TO STRING\n YOUR INTEGER NUMBER IS LARGER THAN IMPLEMENTED\n");
}

TEST(Strings, Reals) {
    using namespace cfgxml_strings;
    struct c {
        double x;
        const char* text;
    };
    // The digits are those of the stated arithmetic: 0.25 - 2 * 0.1 lies just below 0.05.
    for (const c& k : {c{1.5, "1.50"}, c{2, "2.0"}, c{0.25, "0.2499999999999"}, c{-3.0625, "-3.06250"},
                       c{0, "0.0"}, c{100.001, "100.0010"}, c{10.5, "10.50"}, c{3.14159, "3.1415899999999"}}) {
        // At least one digit follows the point, and a fraction other than zero gets a further 0
        // behind its digits, as in 1.50 against 2.0.
        EXPECT_EQ(r_2_s(k.x), k.text) << k.x;
    }
    // The integer part is too large for the integer conversion, which prints its warning, yet the
    // text still comes out complete.
    const outcome r = run([] { EXPECT_EQ(r_2_s(12345678901.0), "12345678901.0"); });
    EXPECT_EQ(r.out, " ERROR STOP IN INTEGER TO STRING\n YOUR INTEGER NUMBER IS LARGER THAN IMPLEMENTED\n");
}

TEST(Strings, NumberIds) {
    cfgxml x;
    x.ll_add_list("L");
    x.ll_opentag("t");
    x.ll_addidr8("a", 1.5);
    const double xs[] = {2.0, 0.5};
    // The numbers are joined into a single value, each followed by a blank, so the value ends in
    // one.
    x.ll_addidr8a("b", xs);
    x.ll_addidc8();
    // The cursor stands on an ID node, whose owner is the tag holding it. That tag's IDs are
    // chained in the order they were added.
    const ll_node* t = x.ll().this_->owner;
    EXPECT_EQ(t->nextid->value, "1.50");
    EXPECT_EQ(t->nextid->nextid->value, "2.0 0.50 ");
    double back[2];
    // The getter splits the value at blanks again, and the one at the end does not count as a
    // third number.
    x.ll_getr8("b", back);
    EXPECT_EQ(back[0], 2.0);
    EXPECT_EQ(back[1], 0.5);
}

// The demonstration reads "config.cntl" from the working directory.
TEST(Strings, Demonstration) {
    scratch dir;
    dir.file("config.cntl", "<top><tag1>1</tag1><tag1>2</tag1></top>");
    const auto previous = std::filesystem::current_path();
    // The working directory belongs to the whole process. It is put back before the checks, so a
    // failed check does not affect the tests that follow.
    std::filesystem::current_path(dir.path());
    cfgxml x;
    const outcome r = run([&] { x.test(); });
    std::filesystem::current_path(previous);
    EXPECT_FALSE(r.stopped) << r.out;
    EXPECT_NE(r.out.find(" LL_ID:     <<<<<<<<>CNTL<>>>>>>>>\n"), std::string::npos);
    // The cursor ends on the second tag1: from each layer's head, one step leads to top and two
    // steps to its second child.
    EXPECT_EQ(x.ll().this_, x.ll().ll_root->childlayer->next->childlayer->next->next);
}

}  // namespace
