// Reading a file into the compacted text buffer, its line table, and the file units.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cfgxml_test_util.hpp"

using namespace cfgxml_test;

namespace {

struct compaction_case {
    const char* what;
    std::string file;
    int32_t level;
    // Expected content of the text buffer after reading, before any look at the tree built from
    // it.
    std::string text;
};

class Compaction : public ::testing::TestWithParam<compaction_case> {};

// Level 1 compacts like level 3 without reading name=value pairs, and level 0 reads like level 2,
// so each case parses without failure and only the text is looked at.
TEST_P(Compaction, GivesText) {
    const auto& c = GetParam();
    cfgxml x;
    const outcome r = read_text(x, c.file, c.level);
    ASSERT_FALSE(r.stopped) << r.out;
    EXPECT_EQ(x.mod().readstring, c.text);
}

// One line of 601 characters without a break to use in either half, to show that lines are neither
// cut nor split at some fixed length.
const std::string long_line = std::string(300, 'a') + " " + std::string(300, 'b');

// A < that follows a blank removes it and also the blanks after it, but in "x<  y>" the run after
// < shrinks to one blank. Lines opening with <?xml, <!doctype or <# are dropped whole, with
// anything after the mark; blanks may precede the mark, a tab may not. The literal with \x01 is
// split because the d would otherwise be read as part of the hexadecimal escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, Compaction,
    ::testing::Values(
        compaction_case{"blanks around = and line end", "a = 1\n  b   =  2\n", 1, "a=1 b=2"},
        compaction_case{"blanks before <", "x  <y>", 1, "x<y>"},
        compaction_case{"blanks after a < that ate one", "x <  y>", 1, "x<y>"},
        compaction_case{"blank after a plain <", "x<  y>", 1, "x< y>"},
        compaction_case{"blanks after >", "<a>   b", 1, "<a>b"},
        compaction_case{"tab, CR and control characters are blanks", "a\t\tb\r\nc\x01" "d", 1, "a b c d"},
        compaction_case{"high characters are ordinary", "a \xC3\xA9 b", 1, "a \xC3\xA9 b"},
        compaction_case{"level 2 keeps every blank", "a  b = <c>\n", 0, "a  b = <c>"},
        compaction_case{"processing instruction line dropped", "  <?XmL version=1?> junk\nab", 1, "ab"},
        compaction_case{"doctype line dropped", "<!doctype x>\nab", 1, "ab"},
        compaction_case{"remark line dropped", "<#note <here\nab", 1, "ab"},
        compaction_case{"comment line kept", "<!-- c -->", 1, "<!-- c -->"},
        compaction_case{"tab before <# keeps the line", "\t<#x>", 1, "<#x>"},
        compaction_case{"three empty lines", "\n\n\n", 1, ""},
        compaction_case{"empty file", "", 1, ""},
        compaction_case{"no final line end", "ab\ncd", 1, "ab cd"},
        compaction_case{"final line end", "ab\ncd\n", 1, "ab cd"},
        compaction_case{"last line dropped", "ab\n<?xml?>", 1, "ab"},
        compaction_case{"long line read whole", long_line, 1, long_line}),
    [](const auto& info) { return test_name(info.param.what); });

TEST(Read, QuotesAndCommasAsBlanks) {
    cfgxml x;
    // Both switches work while the file is being read, so they have to be set first. Each quote or
    // comma turns into a blank, and the compaction then merges the runs.
    x.set_rmquotes(true);
    x.set_rmcomma(true);
    ASSERT_FALSE(read_text(x, "a, 'b' \"c\"", 1).stopped);
    EXPECT_EQ(x.mod().readstring, "a b c");
}

TEST(Read, LineTable) {
    cfgxml x;
    ASSERT_FALSE(read_text(x, "\n\n\n", 1).stopped);
    // The count is one more than the lines in the file: three here, giving 4.
    EXPECT_EQ(x.mod().filelines, 4);
    ASSERT_FALSE(read_text(x, "<a>\n<b>\n</b></a>", 3, "M").stopped);
    EXPECT_EQ(x.mod().filelines, 4);
    // The compacted text is 3, 6 and 14 characters long after the three lines, and each entry lies
    // two beyond that. The extra line repeats the last entry.
    EXPECT_EQ(x.mod().lineposa, (std::vector<int32_t>{5, 8, 16, 16}));
}

// A construct at the start of a line shares its position with the previous line end, so it is
// reported with that line's number.
TEST(Read, LineNumberOfAConstructAtALineStart) {
    cfgxml x;
    const outcome r = read_text(x, "<a>\n\n<b>\n</a>\n");
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.out, " ERROR STOP IN LINKLIST: YOU CAN NOT CLOSE THIS TAG: a\n (line 3 )!\n");
}

TEST(Read, SecondFileReplacesTheTextAndKeepsTheFirstList) {
    cfgxml x;
    ASSERT_FALSE(read_text(x, "<one>\n<v>1</v></one>", 3, "L1").stopped);
    ASSERT_FALSE(read_text(x, "<two/>", 3, "L2").stopped);
    // The text buffer and line table hold only the latest file, while the lists built from earlier
    // files live on beside them.
    EXPECT_EQ(x.mod().readstring, "<two/>");
    EXPECT_EQ(x.mod().filelines, 2);
    const outcome r = run([&] { x.ll_selectlist("L1"); });
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(x.ll().this_->tag, "one");
}

TEST(Read, MissingFileStops) {
    cfgxml x;
    const outcome r = run([&] { x.readin_file("  /nonexistent/dir/run.xml  ", "LIST1"); });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.word, "");
    // The name is used without its surrounding blanks, in the message too.
    EXPECT_EQ(r.out, " ERROR STOP: /nonexistent/dir/run.xml NOT FOUND\n");
}

TEST(Read, UnreadableFileIsAnInputFailure) {
    scratch dir;
    dir.file("x", "");
    cfgxml x;
    EXPECT_THROW(x.readin_file(dir / "", "L"), io_failure);
}

TEST(Units, HandedOutFromTheFirstFreeOne) {
    scratch dir;
    cfgxml x;
    int32_t u = 0;
    // Asking for a unit does not reserve it: the first file opened below gets the same number
    // 4242.
    x.getunit(u);
    EXPECT_EQ(u, 4242);
    int32_t a = 0, b = 0;
    // Blanks around a file name are ignored when opening and when looking up, so differently
    // padded names mean the same file.
    x.openfile("WRITE", "  " + (dir / "a.txt"), a);
    x.openfile("APPEND", (dir / "b.txt") + "   ", b);
    EXPECT_EQ(a, 4242);
    EXPECT_EQ(b, 4243);
    int32_t found = -1;
    x.get_fileunit(" " + (dir / "b.txt") + " ", found);
    EXPECT_EQ(found, 4243);
    x.get_fileunit(dir / "c.txt", found);
    // Zero stands for a file that is not open.
    EXPECT_EQ(found, 0);

    x.closefile(dir / "a.txt");
    x.getunit(u);
    // Closing frees the number for the next request, although a higher unit is still in use. The
    // highest number ever handed out is remembered separately and does not drop.
    EXPECT_EQ(u, 4242);
    EXPECT_EQ(x.mod().nfilmaxused, 4243);
    x.closeall();
    x.get_fileunit(dir / "b.txt", found);
    EXPECT_EQ(found, 0);
}

TEST(Units, Failures) {
    scratch dir;
    cfgxml x;
    int32_t u = 0;
    // The mode word has to be in upper case; "read" is refused before any unit is assigned to the
    // file.
    outcome r = run([&] { x.openfile("read", dir / "a.txt", u); });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.out, " ID not recognized in cfgxml__openfile: read\n");

    r = run([&] { x.closefile(" a.txt"); });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.out, " ERROR STOP IN cfgxml__closefile: the file a.txt\n CAN NOT BE CLOSED\n");

    // Flushing a unit that is not open only prints a notice, whereas closing an unknown file stops
    // the run.
    r = run([&] { x.flush(5000); });
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(r.out, " CAN NOT FLUSH A NON OPENED FILE\n");
}

TEST(Units, FlushKeepsWhatWasWrittenAndGoesOn) {
    scratch dir;
    cfgxml x;
    ASSERT_FALSE(read_text(x, "<t/>").stopped);
    int32_t u = 0;
    x.openfile("WRITE", dir / "r.txt", u);
    x.ll_report("L", u, 0);
    // Flushing reopens the unit, so the second report must continue behind the first and not
    // overwrite it.
    x.flush(u);
    x.ll_report("L", u, 0);
    // The file is closed before the stream reads it, so that everything written is on disk.
    x.closefile(dir / "r.txt");
    std::ifstream in(dir / "r.txt");
    std::stringstream all;
    all << in.rdbuf();
    EXPECT_EQ(all.str(), " <t>\n </t>\n <t>\n </t>\n");
}

TEST(Units, ReadFromAUnitTheCallerOpened) {
    scratch dir;
    const std::string name = dir.file("c.xml", "<c>1</c>");
    cfgxml x;
    int32_t u = 0;
    x.openfile("READ", name, u);
    x.readin_nfil(u, "U");
    int32_t still = 0;
    x.get_fileunit(name, still);
    // Reading from a unit does not close it; that remains the caller's task.
    EXPECT_EQ(still, u);
    EXPECT_EQ(report(x, "U"), " <c>\n   1\n </c>\n");

    // Flushing reopens the unit where it was: at its end, so a second read finds no more text.
    x.flush(u);
    x.readin_nfil(u, "V");
    EXPECT_EQ(x.mod().readstring, "");
}

}  // namespace
