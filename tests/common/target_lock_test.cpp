// The lock that rewriters of one file take in turn.
#include "target_lock.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console.hpp"
#include "kit/programs.hpp"
#include "kit/scratch.hpp"

namespace {

namespace fs = std::filesystem;

using e2e::read_file;

void append(const std::string& p, const std::string& text) { std::ofstream(p, std::ios::app) << text; }

// Runs f in a child process; its exit status (f's result).
template <class F>
pid_t child(F f) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(f());
    return pid;
}

int exit_status(pid_t pid) {
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace

// Four processes add one to a counter a hundred times each, each addition under the lock, whose file
// is removed and made anew all the time: no addition is lost, and no lock file is left.
TEST(TargetLock, NoTwoHoldersAcrossRemovedLockFiles) {
    const scratch_dir d("target_lock");
    const std::string counter = d / "run.nc";
    std::ofstream(counter) << 0;
    std::vector<pid_t> pids;
    for (int p = 0; p < 4; ++p)
        pids.push_back(child([&] {
            console::capture quiet;
            for (int k = 0; k < 100; ++k) {
                target_lock lock(counter);
                lock.acquire();
                if (!lock.held()) return 1;
                int n = 0;
                std::ifstream(counter) >> n;
                std::ofstream(counter) << n + 1;
            }
            return 0;
        }));
    for (const pid_t pid : pids) EXPECT_EQ(exit_status(pid), 0);
    EXPECT_EQ(read_file(counter), "400");
    EXPECT_EQ(d.entries(), std::vector<std::string>{"run.nc"});
}

// A program that asks for the lock while another holds it says so and goes on only after the holder.
TEST(TargetLock, WaiterSaysSoAndFollowsTheHolder) {
    const scratch_dir d("target_lock");
    const std::string log = d / "log";
    target_lock held(d / "run.nc");
    held.acquire();
    ASSERT_TRUE(held.held());
    EXPECT_EQ(held.path(), d / "run.nc.lock");
    const pid_t pid = child([&] {
        ::closefrom(3);  // the holder's lock file too, which would otherwise stay locked in this process
        std::string said;
        {
            console::capture cap;
            target_lock lock(d / "run.nc");
            lock.acquire();
            if (!lock.held()) return 1;
            said = cap.text();
            append(log, "waiter\n");
        }
        append(d / "said", said);
        return 0;
    });
    // A lock that let the waiter through would most likely show here.
    ::usleep(50000);
    append(log, "holder\n");
    held.release();
    EXPECT_EQ(exit_status(pid), 0);
    EXPECT_EQ(read_file(log), "holder\nwaiter\n");
    EXPECT_EQ(read_file(d / "said"), " waiting for " + d / "run.nc" + " (in use by another program)\n");
}

TEST(TargetLock, WhereTheLockIsTaken) {
    const scratch_dir d("target_lock");
    // A lock file left by a program that was killed does not hold anyone up.
    std::ofstream(d / "left.nc.lock") << "";
    {
        target_lock lock(d / "left.nc");
        lock.acquire();
        EXPECT_TRUE(lock.held());
    }
    EXPECT_FALSE(fs::exists(d / "left.nc.lock"));
    // A file of that name with contents is the user's: locked all the same, but left in place.
    std::ofstream(d / "mine.nc.lock") << "notes";
    {
        target_lock lock(d / "mine.nc");
        lock.acquire();
        EXPECT_TRUE(lock.held());
    }
    EXPECT_EQ(read_file(d / "mine.nc.lock"), "notes");

    // Through a link, beside the file that the rename replaces.
    fs::create_directory(d / "data");
    std::ofstream(d / "data/real.nc") << "x";
    fs::create_symlink("data/real.nc", d / "link.nc");
    {
        target_lock lock(d / "link.nc");
        lock.acquire();
        EXPECT_TRUE(lock.held());
        EXPECT_EQ(lock.path(), (fs::path(d.path()) / "data/real.nc.lock").string());
        EXPECT_TRUE(fs::exists(d / "data/real.nc.lock"));
    }

    // A name too long for the suffix is cut to a valid name.
    const std::string longest(NAME_MAX, 'a');
    {
        target_lock lock(d / longest);
        lock.acquire();
        EXPECT_TRUE(lock.held());
        EXPECT_EQ(fs::path(lock.path()).filename().string(), longest.substr(0, NAME_MAX - 5) + ".lock");
    }

    // Where no file can be made there is no rewrite to guard either: no lock, no line, and the program
    // meets the failure where it writes.
    {
        console::capture cap;
        target_lock lock(d / "missing/run.nc");
        lock.acquire();
        EXPECT_FALSE(lock.held());
        EXPECT_EQ(cap.text(), "");
    }
}
