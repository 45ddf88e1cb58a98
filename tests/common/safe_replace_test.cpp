/*
 * Drives safe_replace through its life on real files in a scratch directory: create() makes a
 * temporary file, path() says where to write, and sync() then commit() put it in the target's
 * place. Leaving the scope without commit() gives the change up. The checks therefore come after
 * the inner blocks close, when the destructor has run.
 */
#include "safe_replace.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "kit/programs.hpp"
#include "kit/scratch.hpp"
#include "stop.hpp"

namespace {

namespace fs = std::filesystem;

using e2e::read_file;

// The stream is a temporary that closes at the end of the statement, so the text is in the file
// before the caller reads, syncs or renames it.
void write_file(const std::string& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

}  // namespace

TEST(SafeReplace, CommitReplacesAndAbandonLeavesTheTarget) {
    const scratch_dir d("safe_replace");
    write_file(d / "run.nc", "old");
    // Mode 0640 is set by hand so that the last check shows the replacement took over the target's
    // permissions.
    fs::permissions(d / "run.nc", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    {
        // Given up half-way: the target is as it was and no other file is left.
        safe_replace t(d / "run.nc", "prog");
        ASSERT_EQ(t.create(), 0);
        // A rename replaces a file in one step within one file system, hence a temporary file
        // beside the target.
        EXPECT_EQ(fs::path(t.path()).parent_path(), d.path());
        write_file(t.path(), "half");
    }
    EXPECT_EQ(read_file(d / "run.nc"), "old");
    EXPECT_EQ(d.entries(), std::vector<std::string>{"run.nc"});
    {
        safe_replace t(d / "run.nc", "prog");
        ASSERT_EQ(t.create(), 0);
        write_file(t.path(), "new");
        ASSERT_EQ(t.sync(), 0);
        t.commit();
    }
    EXPECT_EQ(read_file(d / "run.nc"), "new");
    EXPECT_EQ(d.entries(), std::vector<std::string>{"run.nc"});
    EXPECT_EQ(fs::status(d / "run.nc").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(SafeReplace, TemporaryNamesAndCopies) {
    const scratch_dir d("safe_replace");
    // At 200003 bytes with a distinct ending, a copy that stops early or drops its tail compares
    // unequal.
    write_file(d / "run.nc", std::string(200000, 'x') + "end");
    safe_replace a(d / "run.nc", "prog");
    safe_replace b(d / "run.nc", "prog");
    ASSERT_EQ(a.create(), 0);
    ASSERT_EQ(b.create(), 0);
    // Two writers of one process never share a temporary file.
    EXPECT_EQ(fs::path(a.path()).filename().string(), "run.nc.prog-" + std::to_string(::getpid()) + ".tmp");
    EXPECT_NE(a.path(), b.path());
    ASSERT_EQ(a.copy_target(), 0);
    EXPECT_EQ(read_file(a.path()), read_file(d / "run.nc"));
}

TEST(SafeReplace, ThroughALinkAndIntoAMissingDirectory) {
    const scratch_dir d("safe_replace");
    write_file(d / "real.nc", "old");
    fs::create_symlink(d / "real.nc", d / "link.nc");
    {
        safe_replace t(d / "link.nc", "prog");
        ASSERT_EQ(t.create(), 0);
        write_file(t.path(), "new");
        ASSERT_EQ(t.sync(), 0);
        t.commit();
    }
    // Renaming onto the link's own name would turn link.nc into a plain file and leave real.nc
    // old.
    EXPECT_TRUE(fs::is_symlink(d / "link.nc"));
    EXPECT_EQ(read_file(d / "real.nc"), "new");

    safe_replace missing(d / "no/such/run.nc", "prog");
    EXPECT_FALSE(missing.target_exists());
    EXPECT_EQ(missing.create(), ENOENT);
}
