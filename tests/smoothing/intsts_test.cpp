// Both splines and their slopes at one point.
#include "intsts.hpp"

#include <gtest/gtest.h>

#include <cmath>

TEST(Intsts, NoPointsGiveThePlanes) {
    table1<float> xk(1, 1), yk(1, 1);
    table1<double> wu(1, 1), wv(1, 1);
    // linu and linv hold the x slope, the y slope and the constant: at (2, 1), u = 2 * 2 - 1 * 1 +
    // 0.5 = 3.5.
    const double linu[] = {2.0, -1.0, 0.5}, linv[] = {0.25, 3.0, -4.0};
    float u, v, dudx, dudy, dvdx, dvdy;
    intsts(2.0f, 1.0f, xk, yk, 0, wu, wv, linu, linv, u, v, dudx, dudy, dvdx, dvdy);
    EXPECT_EQ(u, 4.0f - 1.0f + 0.5f);
    EXPECT_EQ(v, 0.5f + 3.0f - 4.0f);
    EXPECT_EQ(dudx, 2.0f);
    EXPECT_EQ(dudy, -1.0f);
    EXPECT_EQ(dvdx, 0.25f);
    EXPECT_EQ(dvdy, 3.0f);
}

TEST(Intsts, KernelTermsAndTheCoincidentPoint) {
    // Points (0,0), (3,4) and the evaluation point (1,1) itself.
    table1<float> xk(1, 3), yk(1, 3);
    table1<double> wu(1, 3), wv(1, 3);
    xk(1) = 0.0f; yk(1) = 0.0f; wu(1) = 0.5; wv(1) = -1.0;
    xk(2) = 3.0f; yk(2) = 4.0f; wu(2) = -0.25; wv(2) = 2.0;
    // Here the squared distance m is 0, where log(m) has no finite value. The term and its slopes
    // must count as zero, and the weight of 100 would make any contribution obvious.
    xk(3) = 1.0f; yk(3) = 1.0f; wu(3) = 100.0; wv(3) = 100.0;
    const double linu[] = {1.0, 0.0, 0.0}, linv[] = {0.0, 1.0, 1.0};
    float u, v, dudx, dudy, dvdx, dvdy;
    intsts(1.0f, 1.0f, xk, yk, 3, wu, wv, linu, linv, u, v, dudx, dudy, dvdx, dvdy);
    // m = 2 from (0,0) with (dx, dy) = (1, 1); m = 13 from (3,4) with (dx, dy) = (-2, -3).
    const double p1 = 2.0 * std::log(2.0), p2 = 13.0 * std::log(13.0);
    const double l1 = std::log(2.0) + 1.0, l2 = std::log(13.0) + 1.0;
    EXPECT_NEAR(u, 0.5 * p1 - 0.25 * p2 + 1.0, 1e-5);
    EXPECT_NEAR(v, -p1 + 2.0 * p2 + 2.0, 1e-4);
    // The slope of m log m along x is 2 dx (log m + 1), which gives the factors 1 and -2 for dx.
    EXPECT_NEAR(dudx, 2.0 * (0.5 * l1 - 0.25 * -2.0 * l2) + 1.0, 1e-5);
    EXPECT_NEAR(dudy, 2.0 * (0.5 * l1 - 0.25 * -3.0 * l2), 1e-5);
    EXPECT_NEAR(dvdx, 2.0 * (-l1 + 2.0 * -2.0 * l2), 1e-4);
    EXPECT_NEAR(dvdy, 2.0 * (-l1 + 2.0 * -3.0 * l2) + 1.0, 1e-4);
}
