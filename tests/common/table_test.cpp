#include "table.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "stage_run.hpp"
#include "stop.hpp"

namespace {

// A 2.8 GB node table under a 1 GB address-space limit, run as a program body.
int allocate_under_limit() {
    const rlimit lim{rlim_t{1} << 30, rlim_t{1} << 30};
    setrlimit(RLIMIT_AS, &lim);
    table2<float> g("grille");
    return run_program("qel1", stop_style::prefixed, [&] { g.resize(1, 100000000, 1, 7); });
}

}  // namespace

TEST(Table, TooLargeARequestNamesTheTableAndItsSizes) {
    table2<float> g("grille");
    g.resize(1, 3, 1, 7, 2.0f);
    EXPECT_EQ(failure_of([&] { g.resize(1, 2147483647, 1, 2147483647); }),
              "allocate table grille(1:2147483647, 1:2147483647), 4611686014132420609 elements of 4 bytes: too large");
    // The table keeps its bounds and contents.
    EXPECT_EQ(g.hi1(), 3);
    EXPECT_EQ(g(3, 7), 2.0f);

    // Extents beyond an int and counts beyond 64 bits are reported exactly.
    table1<int32_t> t("unitDigit");
    EXPECT_EQ(failure_of([&] { t.resize(-2147483647 - 1, 2147483647); }),
              "allocate table unitDigit(-2147483648:2147483647), 4294967296 elements of 4 bytes: too large");
    table3<double> c("c");
    EXPECT_EQ(failure_of([&] { c.resize(1, 2147483647, 1, 2147483647, 1, 2147483647); }),
              "allocate table c(1:2147483647, 1:2147483647, 1:2147483647), "
              "9903520300447984150353281023 elements of 8 bytes: too large");
    // An empty range is no request at all.
    EXPECT_EQ(failure_of([&] { c.resize(1, 0, 1, 2147483647, 5, 4); }), "no failure");
    EXPECT_FALSE(c.allocated());
}

TEST(Table, OutOfMemoryEndsWithOneLineNamingTheTable) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address-space limit does not apply under the address sanitizer";
#endif
    EXPECT_EXIT(std::exit(allocate_under_limit()), testing::ExitedWithCode(2),
        "^qel1: allocate table grille\\(1:100000000, 1:7\\), 700000000 elements of 4 bytes: out of memory\n$");
}

// Tables on either side of the size kept in whole 2 MiB pages: every element holds the fill, a
// resize to the other side keeps the bounds and fill, and a large table starts on a page boundary.
TEST(Table, SmallAndLargeStorageHoldTheFill) {
    table2<int32_t> t("image");
    for (const int columns : {3, 2000, 1, 1025, 1024, 4000}) {
        SCOPED_TRACE(columns);
        t.resize(0, 1023, -2, columns - 3, 7);
        ASSERT_EQ(t.n1() * t.n2(), 1024 * columns);
        bool all = true;
        for (int j = t.lo2(); j <= t.hi2(); ++j)
            for (int i = t.lo1(); i <= t.hi1(); ++i) all = all && t(i, j) == 7;
        EXPECT_TRUE(all);
        t(1023, columns - 3) = 9;
        EXPECT_EQ(t.column(columns - 3)[1023], 9);
        if (static_cast<std::size_t>(columns) * 1024 * sizeof(int32_t) >= (std::size_t{4} << 20)) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(t.data()) % (std::uintptr_t{2} << 20), 0u);
        }
    }
    t.clear();
    EXPECT_FALSE(t.allocated());
}

// The name given where a table is declared survives the assignment of a fresh, unnamed table, as
// a stage that starts a table anew does; an unnamed table takes the name of the one assigned to it.
TEST(Table, AssignedTableKeepsTheDeclaredName) {
    constexpr int big = 2147483647;
    table1<int32_t> t1("unitDigit");
    table2<float> t2("grille");
    table3<float> t3("r");
    t1 = table1<int32_t>{};
    t2 = table2<float>(1, 2, 1, 2);
    t3 = table3<float>{};
    EXPECT_STREQ(t1.name(), "unitDigit");
    EXPECT_STREQ(t2.name(), "grille");
    EXPECT_EQ(t2(2, 2), 0.0f);
    EXPECT_EQ(failure_of([&] { t3.resize(1, big, 1, big, 1, 2); }),
              "allocate table r(1:2147483647, 1:2147483647, 1:2), 9223372028264841218 elements of 4 bytes: too large");
    table2<float> unnamed;
    unnamed = table2<float>("v");
    EXPECT_STREQ(unnamed.name(), "v");
}

// Run-sized vectors fail as the table they hold, with the count asked for.
TEST(Table, NamedVectorAllocationsNameTheirTable) {
    std::vector<int32_t> pixels;
    volatile std::size_t huge = std::size_t{1} << 62;  // a run's size, not a constant of the compiler's
    EXPECT_EQ(failure_of([&] { assign_named(pixels, "raw_pixels", huge, int32_t{0}); }),
              "allocate table raw_pixels(1:4611686018427387904), 4611686018427387904 elements of 4 bytes: too large");
    std::vector<unsigned char> bytes;
    EXPECT_EQ(failure_of([&] {
                  named_allocation("kept_nodes", {{1, 5}, {1, 2}}, sizeof(float), [] { throw std::bad_alloc(); });
              }),
              "allocate table kept_nodes(1:5, 1:2), 10 elements of 4 bytes: out of memory");
    assign_named(bytes, "raw_bytes", 3, static_cast<unsigned char>(7));
    EXPECT_EQ(bytes, (std::vector<unsigned char>{7, 7, 7}));
}
