// Parser of the tagged text: constructs, name=value pairs, comments and every failure with its line.
#include <gtest/gtest.h>

#include "cfgxml_test_util.hpp"

using namespace cfgxml_test;

namespace {

// A text parsed without failure, shown as the report of its list (tagged text, no header).
struct tree_case {
    const char* what;
    std::string text;
    // Level 3 compacts blanks and reads name=value pairs, level 2 reads pairs but keeps the
    // blanks, and level 1 compacts but leaves pairs as plain text.
    int32_t level;
    std::string report;
};

class Tree : public ::testing::TestWithParam<tree_case> {};

TEST_P(Tree, Builds) {
    const auto& c = GetParam();
    cfgxml x;
    const outcome r = read_text(x, c.text, c.level);
    ASSERT_FALSE(r.stopped) << r.out;
    // The output must be checked as well as the stop, because some findings are printed while
    // parsing goes on.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(report(x), c.report);
}

// Nested comments need as many closing marks as opening ones, and in the shortest comment the same
// two dashes serve both. At level 2 the line end and two blanks in front of b make a text of three
// blanks, while a single blank between tags is dropped. Names longer than 32 characters are cut in
// the opening and the closing tag alike, so 40 letters still match.
INSTANTIATE_TEST_SUITE_P(
    Cases, Tree,
    ::testing::Values(
        tree_case{"child tags with text", "<qel1><image1>a.png</image1><dt>0.5</dt></qel1>", 3,
                  " <qel1>\n   <image1>\n      a.png\n   </image1>\n   <dt>\n      0.5\n   </dt>\n </qel1>\n"},
        tree_case{"attributes of an empty element", "<a x=1 y=two words/>", 3,
                  " <a\n  x=1\n  y=two words\n  >\n </a>\n"},
        tree_case{"quotes stay in attribute values", "<a x=\"1\">", 3, " <a\n  x=\"1\"\n  >\n </a>\n"},
        tree_case{"pair in a tag at level 3", "<qel1><image1>f=1.png</image1></qel1>", 3,
                  " <qel1>\n   <image1>\n      f=1.png\n   </image1>\n </qel1>\n"},
        tree_case{"two pairs and no text content", "<x>a=1 b=2</x>", 3, " <x>\n   a=1\n   b=2\n </x>\n"},
        tree_case{"pair after a closed tag belongs to the holder", "<q><a/> b=2<c/></q>", 3,
                  " <q>\n   b=2\n   <a>\n   </a>\n   <c>\n   </c>\n </q>\n"},
        tree_case{"nested comment skipped", "<!-- a <!-- b --> c --><t/>", 3, " <t>\n </t>\n"},
        tree_case{"shortest comment", "<!--><t/>", 3, " <t>\n </t>\n"},
        tree_case{"single blank is no text", "<a> <b/> </a>", 2, " <a>\n   <b>\n   </b>\n </a>\n"},
        tree_case{"unclosed tags end quietly", "<a><b>", 3, " <a>\n   <b>\n   </b>\n </a>\n"},
        tree_case{"long tag name cut on both ends",
                  std::string("<").append(40, 'n').append(">v</").append(40, 'n').append(">"), 3,
                  std::string(" <").append(32, 'n').append(">\n   v\n </").append(32, 'n').append(">\n")},
        tree_case{"level 2 keeps blank text", "<a>\n  <b>1</b>\n</a>\n", 2,
                  " <a>\n      \n   <b>\n      1\n   </b>\n </a>\n"}),
    [](const auto& info) { return test_name(info.param.what); });

TEST(Parse, PairAtLevel1IsText) {
    cfgxml x;
    // At level 1 the = has no meaning, so the whole of f=1.png is the text content, stored under
    // the name image1, and no ID f comes into being.
    ASSERT_FALSE(read_text(x, "<qel1><image1>f=1.png</image1></qel1>", 1).stopped);
    x.ll_selectlist("L");
    x.ll_selecttag("DOWN", "image1", 1);
    int32_t flag = 0;
    x.existid("f", flag);
    EXPECT_EQ(flag, 0);
    fixed_text<16> v;
    x.ll_getstring_("image1", v);
    EXPECT_EQ(v, "f=1.png");
}

TEST(Parse, TextOutsideEveryTagBelongsToTheListHead) {
    cfgxml x;
    ASSERT_FALSE(read_text(x, "lead<t/>").stopped);
    const ll_node* head = x.ll().ll_root;
    // An assertion, since the next lines would follow a null pointer if the text had not been
    // attached.
    ASSERT_NE(head->nextid, nullptr);
    EXPECT_EQ(head->nextid->id, "");
    EXPECT_EQ(head->nextid->value, "lead");
    EXPECT_EQ(x.ll().this_, head);  // the cursor ends on the list head once every tag is closed
}

TEST(Parse, AttributeNameAfterAGreaterSignIsReportedAndKept) {
    cfgxml x;
    // Level 2 keeps the blank in front of =, so the name is sought further left and comes out as
    // <a. The message speaks of a stop, yet parsing continues and the attribute is stored under
    // that name.
    const outcome r = read_text(x, "<q><a =1/></q>", 2);
    ASSERT_FALSE(r.stopped);
    EXPECT_EQ(r.out, " ERROR STOP IN LINKLIST: > IS NOT ALLOWED AS LEFT DELIMITER FOR A PID!\n (line 1 )!\n");
    EXPECT_EQ(report(x), " <q>\n   <a\n     <a=1\n     >\n   </a>\n </q>\n");
}

struct failure_case {
    const char* what;
    std::string text;
    int32_t level;
    // The whole printed output, including the line message that closes it.
    std::string out;
};

// The text-content ID carries its tag's name with all 32 characters.
const std::string pure_xml_a =
    std::string(" ERROR STOP IN LINKLIST: PURE XML: YOU CAN NOT USE THE SAME ID TWICE IN THE SAME TAG: a")
        .append(31, ' ');

class Failure : public ::testing::TestWithParam<failure_case> {};

TEST_P(Failure, StopsWithMessage) {
    const auto& c = GetParam();
    cfgxml x;
    const outcome r = read_text(x, c.text, c.level);
    EXPECT_TRUE(r.stopped);
    // The text goes to the output and the stop itself carries no word, so the message has to be
    // compared there.
    EXPECT_EQ(r.word, "");
    EXPECT_EQ(r.out, c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Failure,
    ::testing::Values(
        failure_case{"two text runs in one tag", "<a>text<b/>more</a>", 3,
                     pure_xml_a + "\n (line 1 )!\n"},
        failure_case{"two blank runs at level 2", "<a>\n  <b/>\n  <c/>\n</a>", 2,
                     pure_xml_a + "\n (line 3 )!\n"},
        failure_case{"pair without a right bound", "<a/>\nb=2", 3,
                     " ERROR STOP IN PARSING: CANNOT FIND A RIGHT BOUND FOR A =\n (line 2 )!\n"},
        failure_case{"pair at the start of the text", "a=1<t/>", 2,
                     " ERROR STOP IN PARSING: CANNOT FIND A LEFT BOUND FOR A =\n (line 1 )!\n"},
        failure_case{"no blank between two pairs", "<t>a=1=2</t>", 3,
                     " ERROR STOP IN PARSING: CANNOT FIND DELIMITER BETWEEN TWO =\n (line 1 )!\n"},
        failure_case{"value ends left of its =", "<t a=1=2>", 3,
                     " ERROR STOP IN PARSING: THE RIGHT DELIMITER FOR A VALUE IS LEFT OF THE LEFT DELIMITER!!!\n"
                     " (line 1 )!\n"},
        failure_case{"attribute tag without a blank", "<t>\n<a=1>", 3,
                     " ERROR STOP IN LINKLIST: CANNOT FIND RIGHTBOUND FOR TAG CONTAINING PIDs! THE WHOLE THING IS: \n"
                     " (line 2 )!\n"},
        failure_case{"closing another tag", "<a>\n<b>\n</a>", 3,
                     " ERROR STOP IN LINKLIST: YOU CAN NOT CLOSE THIS TAG: a\n (line 2 )!\n"},
        failure_case{"closing with no tag open", "</a>", 3,
                     " ERROR STOP IN LINKLIST: YOU CAN NOT CLOSE THIS TAG: a\n (line 1 )!\n"},
        failure_case{"no closing >", "<t>\n\n<a", 3, " ERROR STOP IN PARSING: CANNOT FIND A CLOSING > (line 3 )!\n"},
        failure_case{"no closing -->", "<t/>\n<!-- a <!-- b -->", 3,
                     " ERROR STOP IN PARSING: CANNOT FIND A CLOSING --> (line 2 )!\n"},
        failure_case{"duplicate ID", "<t>a=1 a=2</t>", 3,
                     " ERROR STOP IN LINKLIST: YOU CAN NOT USE THE SAME ID TWICE IN THE SAME TAG: a\n (line 1 )!\n"},
        failure_case{"duplicate PID", "<t a=1\n a=2>", 3,
                     " ERROR STOP IN LINKLIST: YOU CAN NOT USE THE SAME PID TWICE IN THE SAME TAG: a\n (line 1 )!\n"}),
    [](const auto& info) { return test_name(info.param.what); });

// The parser prints its line message even when no line qualifies: the control-format transform
// lengthens the text without adjusting the line table.
TEST(Parse, LineMessageBeyondTheLineTable) {
    cfgxml x;
    x.settransform_exm(true);
    // The 12 characters become "<aaaa> </aaaa> <" with 16, so the open < lies beyond the last
    // position recorded for the original text, and the line is given as 0.
    const outcome r = read_text(x, "!aaaa !END <");
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.out, " ERROR STOP IN PARSING: CANNOT FIND A CLOSING > (line 0 )!\n");
}

TEST(Parse, SetFormat) {
    cfgxml x;
    // An unknown format is reported without stopping, and the earlier setting, 3 in a fresh
    // object, stays in force.
    const outcome r = run([&] { x.setformat(4); });
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(r.out, " ERROR STOP IN LINKLIST: SETFORMAT: FORMAT NOT SUPPORTED:  4\n");
    EXPECT_EQ(x.mod().xmlformat, 3);
    x.setformat(1);
    EXPECT_EQ(x.mod().xmlformat, 1);
}

TEST(Parse, FindInChara) {
    int32_t p = 0, k = 0;
    // Positions count from 1 and the start position itself is not examined, so 0 means before the
    // first character. The fourth argument is the direction, 1 for right and 0 for left. The last
    // result tells which of the wanted characters was hit: the < at position 2 is the second one
    // in "=<".
    cfgxml::findinchara("a<b=c<", 0, 1, "=<", p, k);
    EXPECT_EQ(p, 2);
    EXPECT_EQ(k, 2);
    cfgxml::findinchara("a<b=c<", 2, 1, "=<", p, k);
    EXPECT_EQ(p, 4);
    EXPECT_EQ(k, 1);
    // Searching left from 6 skips the < at 6 itself and finds the one at 2.
    cfgxml::findinchara("a<b=c<", 6, 0, "<", p, k);
    EXPECT_EQ(p, 2);
    cfgxml::findinchara("a<b=c<", 2, 0, "<", p, k);
    // Zero in both results means that nothing was found.
    EXPECT_EQ(p, 0);
    EXPECT_EQ(k, 0);
    cfgxml::findinchara("a<b=c<", 6, 1, "<", p, k);
    EXPECT_EQ(p, 0);
}

}  // namespace
