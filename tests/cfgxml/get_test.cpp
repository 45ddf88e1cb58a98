// Selection, counting and the typed getters with their validated conversions.
#include <gtest/gtest.h>

#include <complex>
#include <functional>

#include "cfgxml_test_util.hpp"

using namespace cfgxml_test;

namespace {

// A list "L" with one top-level tag t whose children are x, y, x and which holds the ID v.
void three_children(cfgxml& x) {
    // The tag t is left open, so the three children land inside it rather than beside it.
    x.ll_add_list("L");
    x.ll_opentag("t");
    for (const char* n : {"x", "y", "x"}) {
        x.ll_opentag(n);
        x.ll_closetag(n);
    }
    // Selecting the list puts the cursor on its first top-level tag, t, which is where the tests
    // using this helper start.
    x.ll_selectlist("L");
}

TEST(Select, CountAndIndex) {
    cfgxml x;
    three_children(x);
    // The node is kept for comparison, because the selections below move the cursor.
    const ll_node* t = x.ll().this_;
    int32_t count = 0;
    x.ll_exist("DOWN", "x", count);
    EXPECT_EQ(count, 2);
    // Counting leaves the cursor where it was, so a count can be followed directly by a selection
    // from the same place.
    EXPECT_EQ(x.ll().this_, t);
    // The index counts matches of the name, not positions in the layer: y is passed over, so the
    // second x is the third child. A layer begins with a head node, hence three steps of next from
    // childlayer.
    x.ll_selecttag("DOWN", "x", 2);
    EXPECT_EQ(x.ll().this_, t->childlayer->next->next->next);
    // ACT takes in the whole layer of the cursor, including the tag it stands on and the ones
    // before it. From the second x both are counted.
    x.ll_exist("ACT", "x", count);
    EXPECT_EQ(count, 2);
    x.ll_exist("UP", "t", count);
    EXPECT_EQ(count, 1);
    x.ll_selecttag("UP", "t", 1);
    EXPECT_EQ(x.ll().this_, t);

    // With two x present, index 3 runs off the layer. The message prints the index with an extra
    // blank in front, so the exact text matters.
    const outcome r = run([&] { x.ll_selecttag("DOWN", "x", 3); });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.out, " ERROR INLINKLIST SELECTTAG: COULD NOT FIND THE  3. tag: x\n");
}

TEST(Select, NameRuleForTags) {
    cfgxml x;
    three_children(x);
    int32_t count = 0;
    // Names are case-sensitive unless switched off, so X finds nothing among the x tags.
    x.ll_exist("DOWN", "X", count);
    EXPECT_EQ(count, 0);
    x.set_casesensitive(false);
    // With case ignored, the blanks around the name do not hinder the match either.
    x.ll_exist("DOWN", " X ", count);
    EXPECT_EQ(count, 2);
}

struct select_failure {
    const char* what;
    // The tag y has no children, so starting there reaches the missing layer below, while t has no
    // layer above it.
    bool from_child;  // from the child y of t, else from t
    const char* layer;
    int32_t index;
    const char* out;
};

class SelectFailure : public ::testing::TestWithParam<select_failure> {};

TEST_P(SelectFailure, Stops) {
    const auto& c = GetParam();
    cfgxml x;
    three_children(x);
    if (c.from_child) x.ll_selecttag("DOWN", "y", 1);
    // No tag is called q, so the layer word and the index alone decide which message appears.
    // Index 0 is refused as such and is not reported as a tag that was not found.
    const outcome r = run([&] { x.ll_selecttag(c.layer, "q", c.index); });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.word, "");
    EXPECT_EQ(r.out, c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelectFailure,
    ::testing::Values(
        select_failure{"index 0", false, "DOWN", 0, " ERROR IN LINKLIST SELECTTAG: COUNT MUST BE > 0!\n"},
        select_failure{"lower case layer", false, "down", 1,
                       " ERROR STOP IN LINKLIST: LL_SELECTTAG ONLY ACCEPTS <UP>, <DOWN> OR <ACT>AND NOT: down\n"},
        select_failure{"no layer above a top level tag", false, "UP", 1,
                       " ERROR STOP IN LINKLIST SELECTTAG: NO TAG IN THE LAYER ABOVE THE ACTUAL!\n"},
        select_failure{"no layer below", true, "DOWN", 1,
                       " ERROR STOP IN LINKLIST SELECTTAG: NO LAYER BELOW THE ACTUAL!\n"},
        select_failure{"missing in the actual layer", true, "ACT", 1,
                       " ERROR INLINKLIST SELECTTAG: COULD NOT FIND THE  1. tag: q IN THE ACTUAL LAYER\n"},
        select_failure{"missing below", false, "DOWN", 1,
                       " ERROR INLINKLIST SELECTTAG: COULD NOT FIND THE  1. tag: q\n"}),
    [](const auto& info) { return test_name(info.param.what); });

TEST(Select, UpFromATopLevelTagCountsNothing) {
    cfgxml x;
    three_children(x);
    // The start value -1 makes sure that the 0 is written by the call.
    int32_t count = -1;
    // A missing layer counts as zero matches here, whereas ll_selecttag stops in the same
    // situation. Callers can therefore probe with ll_exist first.
    x.ll_exist("UP", "t", count);
    EXPECT_EQ(count, 0);
    // The layer word must match exactly in upper case. A wrong word stops even the counting call,
    // and the message names LL_EXIST instead of LL_SELECTTAG.
    const outcome r = run([&] { x.ll_exist("Up", "t", count); });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.out, " ERROR STOP IN LINKLIST: LL_EXIST ONLY ACCEPTS <UP>, <DOWN> OR <ACT>AND NOT: Up\n");
}

TEST(Select, Lists) {
    cfgxml x;
    outcome r = run([&] { x.ll_selectlist("L"); });
    EXPECT_TRUE(r.stopped);
    // This message is carried by the stop word itself, while the two failures further down are
    // checked through the printed output.
    EXPECT_EQ(r.word, "ERROR STOP IN LINKLIST SELECT: NO LIST EXISTS!");
    // A text holding only a comment still creates the list E, but without any tag. Selecting it is
    // thus a different failure from asking for the unknown name F.
    ASSERT_FALSE(read_text(x, "<!-- nothing -->", 3, "E").stopped);
    r = run([&] { x.ll_selectlist("E"); });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.out, " ERROR STOP IN LINKLIST: THE LINKLIST IS EMPTY AND CAN THEREFORE NOT BE SELECTED E\n");
    r = run([&] { x.ll_selectlist("F"); });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.out, " ERROR STOP IN LINKLIST: THERE IS NO LIST CALLED: F\n");
}

TEST(Select, ExistIdAndPid) {
    cfgxml x;
    // The attribute p=1 becomes a PID and the pair v=2 in the content becomes an ID. The two kinds
    // are looked up separately, so p is not found as an ID.
    ASSERT_FALSE(read_text(x, "<t p=1>v=2</t>").stopped);
    x.ll_selectlist("L");
    int32_t flag = -1;
    x.existid("v", flag);
    EXPECT_EQ(flag, 1);
    x.existid("p", flag);
    EXPECT_EQ(flag, 0);
    x.existpid("p", flag);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(x.ll().this_->id, "p");  // the cursor stays on the node found
}

// A tag t with the single ID v holding the value.
void value_of_v(cfgxml& x, const std::string& value) {
    // The tag stays open and no list has to be selected: the getters can be called right after
    // this.
    x.ll_add_list("L");
    x.ll_opentag("t");
    x.ll_addid("v", value);
}

struct r8_case {
    const char* what;
    std::string value;
    // Size of the array handed to the getter. The number of blank-separated values has to equal
    // it, as both more and fewer stop the run.
    std::size_t n;
    bool stops;
    // Compared only when the getter returns; the cases that stop leave it empty.
    std::vector<double> values;
    std::string out;
};

class Real : public ::testing::TestWithParam<r8_case> {};

TEST_P(Real, Reads) {
    const auto& c = GetParam();
    cfgxml x;
    value_of_v(x, c.value);
    // The filler -7 occurs in no expected result, so an element the getter skipped would show up
    // as a mismatch.
    std::vector<double> got(c.n, -7.0);
    const outcome r = run([&] { x.ll_getr8("v", got); });
    EXPECT_EQ(r.stopped, c.stops);
    EXPECT_EQ(r.out, c.out);
    if (!c.stops) {
        EXPECT_EQ(got, c.values);
    }
}

// A comma is reported but does not stop: "1,5" stays one token, read up to the comma as 1.0, so
// the 5 is not counted as a second value for the array of one. The empty value and the blanks-only
// value fail differently, since the first has no bounds at all and the second merely yields zero
// values where one is wanted.
INSTANTIATE_TEST_SUITE_P(
    Cases, Real,
    ::testing::Values(
        r8_case{"d exponent", "1.5d0", 1, false, {1.5}, ""},
        r8_case{"blanks around", " 2.5 ", 1, false, {2.5}, ""},
        r8_case{"three values", "-1.25E+2 3 .5", 3, false, {-125.0, 3.0, 0.5}, ""},
        r8_case{"comma", "1,5", 1, false, {1.0},
                " ERROR STOP: UNALLOWED SIGN WHILE TRYING TO READNUMERICAL INPUT: v,\n"},
        r8_case{"lone minus", "-", 1, true, {},
                " ERROR STOP IN LINKLIST: GETSAFE NUMERICAL INPUT CONSISTS SOLELY OF A -\n"},
        r8_case{"lone minus after a value", "1 -", 2, true, {},
                " ERROR STOP IN LINKLIST: GETSAFE NUMERICAL INPUT CONSISTS SOLELY OF A -\n"},
        r8_case{"more values than the array", "1 2", 1, true, {},
                " ERROR STOP IN LINKLIST: GETSAFE: THE NUMERICAL INPUT IS LARGER THAN THE PROVIDED ARRAY! "
                "THE ID WAS: v\n"},
        r8_case{"fewer values than the array", "1 2", 3, true, {},
                " ERROR STOP IN LINKLIST: GETSAFE: # OF BLOCKS READ IS SMALLER THAN USER WANTS TO READ\n"},
        r8_case{"blanks only", "   ", 1, true, {},
                " ERROR STOP IN LINKLIST: GETSAFE: # OF BLOCKS READ IS SMALLER THAN USER WANTS TO READ\n"},
        r8_case{"empty value", "", 1, true, {},
                " ERROR STOP IN LINKELIST: GETSAFE: RIGHTBOUND IS SMALLER THAN LEFTBOUND\n"},
        r8_case{"longer than the fixed text", std::string(257, '1'), 1, true, {},
                " ERROR STOP IN LINKLIST: GETSAFE: THE INTERNAL FIXED STRING SIZE IS TOO SMALL! U CAN CHANGE THE "
                "VALUE IN cfgxml_getsafe*. ID WAS: v\n"}),
    [](const auto& info) { return test_name(info.param.what); });

// The conversion is given the name without its trailing blanks; only the array-size message also
// drops the leading ones.
TEST(Get, NameInTheConversionMessages) {
    const std::pair<std::string, std::string> cases[] = {
        {std::string(257, '1'),
         " ERROR STOP IN LINKLIST: GETSAFE: THE INTERNAL FIXED STRING SIZE IS TOO SMALL! U CAN CHANGE THE "
         "VALUE IN cfgxml_getsafe*. ID WAS:   v\n"},
        {"1 2", " ERROR STOP IN LINKLIST: GETSAFE: THE NUMERICAL INPUT IS LARGER THAN THE PROVIDED ARRAY! "
                "THE ID WAS: v\n"},
    };
    for (const auto& [value, message] : cases) {
        cfgxml x;
        value_of_v(x, value);
        double r = 0;
        // Both blanks before v survive in the first message, after the one that belongs to the
        // message text, while the lookup itself finds the ID v despite them.
        const outcome o = run([&] { x.ll_getr8_("  v  ", r); });
        EXPECT_TRUE(o.stopped);
        EXPECT_EQ(o.out, message);
    }
}

TEST(Get, TokensThatDoNotReadEndTheRun) {
    struct bad {
        const char* value;
        int type;  // 0 r8, 1 i4, 2 l4, 3 c8
    };
    // Each value breaks one rule of its type: 1e999 overflows a double, 2147483648 is one above
    // the largest int32_t, and a complex number needs both parentheses. In "- 1" the minus is
    // followed by more text, so it ends as a failed read and not with the message for a lone
    // minus.
    for (const bad& b : {bad{"- 1", 0}, bad{"1.5x", 0}, bad{"e5", 0}, bad{"1e999", 0}, bad{"1.5", 1},
                         bad{"2147483648", 1}, bad{"x", 2}, bad{"(1,2", 3}, bad{"1.5", 3}}) {
        cfgxml x;
        value_of_v(x, b.value);
        double r = 0;
        int32_t i = 0;
        bool l = false;
        std::complex<double> c;
        console::capture cap;
        // These failures leave the getter as an io_failure exception, not as the stop with a
        // printed message seen in the Real cases.
        switch (b.type) {
            case 0: EXPECT_THROW(x.ll_getr8_("v", r), io_failure) << b.value; break;
            case 1: EXPECT_THROW(x.ll_geti4_("v", i), io_failure) << b.value; break;
            case 2: EXPECT_THROW(x.ll_getl4_("v", l), io_failure) << b.value; break;
            default: EXPECT_THROW(x.ll_getc8_("v", c), io_failure) << b.value; break;
        }
    }
    cfgxml x;
    value_of_v(x, "abc");
    double r = 0;
    try {
        console::capture cap;
        x.ll_getr8_("v", r);
        FAIL();
    } catch (const io_failure& e) {
        // The text names the ID, quotes the token and gives the wanted type, which is what a user
        // needs to find the bad entry.
        EXPECT_STREQ(e.what(), "read ID v: \"abc\" is not a valid real (r8)");
    }
}

TEST(Get, OtherTypes) {
    cfgxml x;
    x.ll_add_list("L");
    x.ll_opentag("t");
    // A leading plus is accepted, and the second number is the lowest value an int32_t can hold.
    x.ll_addid("i", "+12 -2147483648");
    // Logical values may have dots around them, be cut to one letter and use either case. The
    // comma sticks to "false," without spoiling it.
    x.ll_addid("l", ".TRUE. F false, t");
    x.ll_addid("c", "(1.5,-2d1)");
    // This PID shares its name with the ID above; ll_getpi4_ must return 7 from it and not 12 from
    // the ID.
    x.ll_addpid("i", "7");
    int32_t i[2] = {};
    x.ll_geti4("i", i);
    EXPECT_EQ(i[0], 12);
    EXPECT_EQ(i[1], -2147483648);
    int32_t p = 0;
    x.ll_getpi4_("i", p);
    EXPECT_EQ(p, 7);
    bool l[4] = {};
    const outcome r = run([&] { x.ll_getl4("l", l); });
    // The logical conversion prints a blank between the name and the sign, which the real
    // conversion does not.
    EXPECT_EQ(r.out, " ERROR STOP: UNALLOWED SIGN WHILE TRYING TO READNUMERICAL INPUT: l ,\n");
    EXPECT_TRUE(l[0]);
    EXPECT_FALSE(l[1]);
    EXPECT_FALSE(l[2]);
    // The fourth element is reached only if "false," counts as one value, so that t comes next.
    EXPECT_TRUE(l[3]);
    std::complex<double> c;
    // The outcome is not looked at, only the number: the imaginary part -2d1 is -20.
    run([&] { x.ll_getc8_("c", c); });
    EXPECT_EQ(c, std::complex<double>(1.5, -20.0));
}

TEST(Get, NotFoundMessages) {
    cfgxml x;
    value_of_v(x, "1");
    double r = 0;
    int32_t i = 0, size = 0;
    bool l = false;
    std::complex<double> c;
    char ch[1];
    fixed_text<4> s;
    // The only entry is the ID v, so w is missing as an ID and v is missing as a PID. The texts
    // are compared exactly: among these PID getters the one for R8 alone says PID, and the name w
    // is printed without its blanks.
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] { x.ll_getr8_(" w ", r); }, "ERROR STOP IN LINKLIST: CAN NOT GET R8 VALUE FOR ID: w"},
        {[&] { x.ll_getpr8_("v", r); }, "ERROR STOP IN LINKLIST: CAN NOT GET R8 VALUE FOR PID: v"},
        {[&] { x.ll_getpc8_("v", c); }, "ERROR STOP IN LINKLIST: CAN NOT GET C8 VALUE FOR ID: v"},
        {[&] { x.ll_getpi4_("v", i); }, "ERROR STOP IN LINKLIST: CAN NOT GET I4 VALUE FOR ID: v"},
        {[&] { x.ll_getpl4_("v", l); }, "ERROR STOP IN LINKLIST: CAN NOT GET L4 VALUE FOR ID: v"},
        {[&] { x.ll_getpch("v", ch); }, "ERROR STOP IN LINKLIST: CAN NOT GET CH VALUE FOR ID: v"},
        {[&] { x.ll_getpstring_("v", s); }, "ERROR STOP IN LINKLIST: CAN NOT GET CH VALUE FOR ID: v"},
        {[&] { x.ll_getpsize("v", size); }, "ERROR STOP IN LINKLIST: CAN NOT GET SIZE OF VALUE FOR ID: v"},
    };
    for (const auto& [call, message] : cases) {
        const outcome o = run(call);
        EXPECT_TRUE(o.stopped);
        EXPECT_EQ(o.out, " " + message + "\n");
    }
}

TEST(Get, Texts) {
    cfgxml x;
    value_of_v(x, "a.png");
    fixed_text<256> one[1];
    x.ll_getstring("v", std::span<fixed_text<256>>(one));
    // The value has 5 characters, so 251 blanks fill the text up to 256.
    EXPECT_EQ(one[0].view(), "a.png" + std::string(251, ' '));

    cfgxml y;
    value_of_v(y, "abcdefg");
    // The value runs on from one element into the next: 7 characters fill the first 4 and leave 3
    // plus a blank for the second.
    fixed_text<4> two[2];
    y.ll_getstring("v", std::span<fixed_text<4>>(two));
    EXPECT_EQ(two[0].view(), "abcd");
    EXPECT_EQ(two[1].view(), "efg ");

    cfgxml z;
    value_of_v(z, std::string(300, 'q'));
    // One element of 256 cannot take 300 characters. The array form stops instead of cutting, and
    // its message gives the room and then the length.
    const outcome r = run([&] { z.ll_getstring("v", std::span<fixed_text<256>>(one)); });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.out, " ERROR STOP IN LINKLIST: SIZE OF STRING ARRAY IN GETSTRING IS TOO SMALL:  256 300\n");
    // The scalar form cuts quietly to the length of the target, here 8 of the 300 characters.
    fixed_text<8> cut;
    z.ll_getstring_("v", cut);  // the scalar form holds up to 512 characters
    EXPECT_EQ(cut, "qqqqqqqq");

    cfgxml w;
    value_of_v(w, "  lead ");
    fixed_text<8> scalar;
    w.ll_getstring_("v", scalar);
    // The scalar form drops leading blanks, then pads on the right.
    EXPECT_EQ(scalar.view(), "lead    ");
    int32_t size = 0;
    w.ll_getsize("v", size);
    // The size counts the stored value with its blanks: 2 before, 4 letters and 1 after.
    EXPECT_EQ(size, 7);
    char chars[9];
    // A character array of the wrong size is only reported; the copy is still made. The 7
    // characters arrive with both leading blanks, and 2 more blanks fill the array to 9.
    const outcome m = run([&] { w.ll_getch("v", chars); });
    EXPECT_FALSE(m.stopped);
    EXPECT_EQ(m.out, " ERROR STOP IN LINKLIST: SIZE OF CH(1) ARRAY IN GETCH DOES NOT FIT:  9 7\n");
    EXPECT_EQ(std::string(chars, 9), "  lead   ");
}

// The XML reader's sequence: after a getter the cursor stands on the ID node, and "UP" works from
// that node's tag.
TEST(Get, CursorAfterAGetter) {
    cfgxml x;
    ASSERT_FALSE(read_text(x, "<qel1><dt>0.5</dt><dt>9</dt></qel1>", 3, "LIST1").stopped);
    x.ll_selectlist("LIST1");
    // The cursor already stands on qel1 after ll_selectlist, and ACT still finds it because the
    // layer searched includes the cursor's own tag.
    x.ll_selecttag("ACT", "qel1", 1);
    int32_t count = 0;
    x.ll_exist("DOWN", "dt", count);
    EXPECT_EQ(count, 2);
    x.ll_selecttag("DOWN", "dt", 1);
    double dt = 0;
    // Text between tags is stored as an ID under its tag's name, so the value of dt is asked for
    // as dt while standing in dt.
    x.ll_getr8_("dt", dt);
    EXPECT_EQ(dt, 0.5);
    EXPECT_EQ(x.ll().this_->id, "dt");
    // The cursor is on the ID node now, yet the search goes to the layer above the tag dt that
    // holds it, so no step back to the tag is needed between getter and selection.
    x.ll_selecttag("UP", "qel1", 1);
    EXPECT_EQ(x.ll().this_->tag, "qel1");
}

}  // namespace
