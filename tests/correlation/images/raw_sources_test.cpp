// Raw images from sources whose length no check can confirm (pipes, devices), and the tables of the
// loader and of the FFT path under an address-space limit: each failure names its table.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qel1_state.hpp"
#include "rd_i12.hpp"
#include "rd_images.hpp"
#include "kit/scratch.hpp"
#include "stage_run.hpp"
#include "stop.hpp"
#include "xcorr_fft.hpp"

using namespace qel1;

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define SKIP_WITHOUT_ADDRESS_LIMIT() GTEST_SKIP() << "no address-space limit under the address sanitizer"
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SKIP_WITHOUT_ADDRESS_LIMIT() GTEST_SKIP() << "no address-space limit under the address sanitizer"
#endif
#endif
#ifndef SKIP_WITHOUT_ADDRESS_LIMIT
#define SKIP_WITHOUT_ADDRESS_LIMIT() (void)0
#endif

// The body run as qel1's main under a 1 GB address-space limit; returns its exit status.
int under_limit(const std::function<void()>& body) {
    const rlimit lim{rlim_t{1} << 30, rlim_t{1} << 30};
    setrlimit(RLIMIT_AS, &lim);
    return run_program("qel1", stop_style::prefixed, body);
}

using fifo_data = std::vector<std::pair<std::string, std::vector<unsigned char>>>;

// Writes each FIFO's bytes in turn, as a camera pipe would, and closes it.
void feed(const fifo_data& fifos) {
    for (const auto& [name, bytes] : fifos) {
        const int fd = ::open(name.c_str(), O_WRONLY);
        if (fd < 0) return;
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }
}

}  // namespace

// A device of unknown length that holds nothing: the configured 20000 x 20000 pair is refused with
// the reader's message, and no table is sized from the configuration.
TEST(RawSources, DeviceOfUnknownLengthStopsBeforeAnyTable) {
    SKIP_WITHOUT_ADDRESS_LIMIT();
    EXPECT_EXIT(std::exit(under_limit([] {
                    auto s = std::make_unique<qel1_state>();
                    s->mek.namea = "/dev/null";
                    s->mek.nameb = "/dev/null";
                    s->mek.nx = s->mek.ny = 20000;
                    rd_images(*s);
                })),
                testing::ExitedWithCode(exit_status::stopped), "^$");
}

// Pipes are read in pieces: fed whole they give the image, at either depth; fed short they stop
// the run after the first file's message, with no image allocated.
TEST(RawSources, PipesAreReadAsTheyArrive) {
    scratch_dir dir{"piv_raw_fifos"};
    const std::string a = dir / "a.fifo", b = dir / "b.fifo";
    ASSERT_EQ(::mkfifo(a.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(b.c_str(), 0600), 0);
    // 3000 x 1000 pixels: more than one piece.
    const int32_t nx = 3000, ny = 1000;
    const std::size_t npix = static_cast<std::size_t>(nx) * ny;
    std::vector<unsigned char> eight(npix), twelve(2 * npix);
    for (std::size_t i = 0; i < npix; ++i) {
        eight[i] = static_cast<unsigned char>(i * 7);
        twelve[2 * i] = static_cast<unsigned char>(i);
        twelve[2 * i + 1] = static_cast<unsigned char>(i % 16);
    }
    const struct {
        const char* label;
        std::vector<unsigned char> bytes;
        int32_t nx, ny;
        const char* depth_line;
        int32_t first, last;  // pixels (1, ny) and (nx, 1): the first and last samples
    } cases[] = {
        {"8 bits", eight, nx, ny, " 8 bits image ", 0, static_cast<unsigned char>((npix - 1) * 7)},
        {"12 bits", twelve, nx, ny, "  Image 12 bits", 0,
         static_cast<int32_t>(((npix - 1) & 0xFF) + 256 * ((npix - 1) % 16))},
        {"1000 bytes of 20000 x 20000", std::vector<unsigned char>(1000, 1), 20000, 20000, nullptr, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto s = std::make_unique<qel1_state>();
        s->mek.namea = a;
        s->mek.nameb = b;
        s->mek.nx = c.nx;
        s->mek.ny = c.ny;
        std::thread writer(feed, fifo_data{{a, c.bytes}, {b, c.bytes}});
        const run_result r = run([&] { rd_images(*s); });
        if (!c.depth_line) {
            // The reader stopped at the first pipe: open the second one so that its writer ends.
            const int fd = ::open(b.c_str(), O_RDONLY | O_NONBLOCK);
            writer.join();
            if (fd >= 0) ::close(fd);
            EXPECT_TRUE(r.stopped);
            EXPECT_EQ(r.out, " rd_images" + a + " & " + b + "\n allocating image A & B  20000 20000\n Reading image " +
                                 a + "\n Error reading image\n");
            EXPECT_FALSE(s->img.imagea.allocated());
            EXPECT_FALSE(s->img.imageb.allocated());
            continue;
        }
        writer.join();
        ASSERT_FALSE(r.stopped) << r.out;
        EXPECT_TRUE(has_line(r.out, c.depth_line)) << r.out;
        EXPECT_EQ(s->img.imagea(1, c.ny), c.first);
        EXPECT_EQ(s->img.imageb(c.nx, 1), c.last);
        EXPECT_EQ(s->img.imageb(c.nx + 1, 1), 0);
    }
}

// Tables whose size comes from the run fail under the limit with their name.
TEST(RawSources, RunSizedWorkTablesNameThemselves) {
    SKIP_WITHOUT_ADDRESS_LIMIT();
    // A device that never ends, read for a 2^30-pixel image: its buffer grows past the limit.
    EXPECT_EXIT(std::exit(under_limit([] {
                    std::vector<int32_t> pixels;
                    rd_i12(fixed_text<120>("/dev/zero"), std::size_t{1} << 30, pixels, "raw_pixels");
                })),
                testing::ExitedWithCode(exit_status::io_failure), "^qel1: allocate table raw_bytes\\(1:[0-9]+\\), ");
    // The FFT path's work arrays for search boxes of 40001.
    EXPECT_EXIT(std::exit(under_limit([] { fft_correlation f(40001, 40001, 31, 31); })),
                testing::ExitedWithCode(exit_status::io_failure),
                "^qel1: allocate table a\\(1:40002, 1:40002\\), 1600160004 elements of 8 bytes: out of memory\n$");
}
