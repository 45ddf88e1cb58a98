#include "sfit1_imsl.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "console.hpp"
#include "ludecp.hpp"
#include "simd.hpp"

namespace qel1 {

namespace {

constexpr int32_t fit_points = 25;

// Kernel phi(r^2) = r^2 ln(r^2); 0 for coincident points.
double phi(double r2) { return r2 == 0.0 ? 0.0 : r2 * std::log(r2); }

// Kernel matrix entry E(p, q), 1-based, symmetric, 0 on the diagonal.
double kernel(const spline_system& sys, int32_t p, int32_t q) {
    if (p == q) return 0.0;
    if (p < q) std::swap(p, q);
    return sys
        .e[static_cast<std::size_t>(p - 1) * static_cast<std::size_t>(p - 2) / 2 + static_cast<std::size_t>(q - 1)];
}

// Position of the packed element (i, j), j <= i, 1-based.
std::size_t packed(int32_t i, int32_t j) {
    return static_cast<std::size_t>(i) * static_cast<std::size_t>(i - 1) / 2 + static_cast<std::size_t>(j - 1);
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The plane value c(i, j), 1-based.
float plane_value(const float* c, int32_t ldc, int32_t i, int32_t j) {
    return c[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(ldc) * static_cast<std::size_t>(j - 1)];
}

#ifdef PIV_SIMD_X86
// The integer maximum as the plain scan finds it (c >= the best so far, from 0, j outer, i inner):
// the last element equal to the largest value, when that value is >= 0; im = 0 otherwise.
PIV_TARGET_AVX2 void plane_maximum_avx2(int32_t nx, int32_t ny, const float* c, int32_t ldc, int32_t& im, int32_t& jm) {
    auto row = [&](int32_t j) { return c + static_cast<std::size_t>(ldc) * static_cast<std::size_t>(j - 1); };
    __m256 top = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
    float most = -std::numeric_limits<float>::infinity();
    for (int32_t j = 1; j <= ny; ++j) {
        const float* cj = row(j);
        int32_t i = 0;
        for (; i + 8 <= nx; i += 8) top = _mm256_max_ps(_mm256_loadu_ps(cj + i), top);  // a NaN keeps top
        for (; i < nx; ++i)
            if (cj[i] > most) most = cj[i];
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, top);
    for (const float v : lanes)
        if (v > most) most = v;
    im = jm = 0;
    if (!(most >= 0.0f)) return;
    const __m256 target = _mm256_set1_ps(most);
    for (int32_t j = ny; j >= 1; --j) {
        const float* cj = row(j);
        int32_t last = -1, i = 0;
        for (; i + 8 <= nx; i += 8) {
            const int hit = _mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(cj + i), target, _CMP_EQ_OQ));
            if (hit != 0) last = i + 31 - __builtin_clz(static_cast<unsigned>(hit));
        }
        for (; i < nx; ++i)
            if (cj[i] == most) last = i;
        if (last >= 0) {
            im = last + 1;
            jm = j;
            return;
        }
    }
}
#endif

// The integer maximum: the element of the largest value >= 0, ties going to the one visited last
// (j outer, i inner); im = jm = 0 when no element is >= 0.
void plane_maximum(int32_t nx, int32_t ny, const float* c, int32_t ldc, int32_t& im, int32_t& jm) {
#ifdef PIV_SIMD_X86
    if (simd_uses(simd_form::avx2)) return plane_maximum_avx2(nx, ny, c, ldc, im, jm);
#endif
    float most = 0.0f;
    im = jm = 0;
    for (int32_t j = 1; j <= ny; ++j) {
        for (int32_t i = 1; i <= nx; ++i) {
            const float value = plane_value(c, ldc, i, j);
            if (value >= most) {
                most = value;
                im = i;
                jm = j;
            }
        }
    }
}

// The fit points and the 5 x 5 plane values z around (im, jm), 0 outside the plane, in the order
// exchg leaves them.
void fit_values(peakopt& fit, int32_t nx, int32_t ny, const float* c, int32_t ldc, int32_t im, int32_t jm, float* z) {
    for (int32_t r = 1; r <= 5; ++r) {
        for (int32_t l = 1; l <= 5; ++l) {
            const int32_t k = 5 * (r - 1) + l - 1;
            const int32_t i = im - 3 + l, j = jm - 3 + r;
            fit.xdata[k] = static_cast<float>(l);
            fit.ydata[k] = static_cast<float>(r);
            z[k] = (i >= 1 && i <= nx && j >= 1 && j <= ny) ? plane_value(c, ldc, i, j) : 0.0f;
        }
    }
    const int32_t loc1[3] = {1, 2, 3};
    const int32_t loc2[3] = {1, 5, 21};
    exchg(fit.xdata.data(), fit.ydata.data(), z, loc1, loc2, 3);
}

// The fit's system for ro, kept from the last call when ro is the same. False when it cannot be
// factorised (a kept one says so again: "error in ludecp").
bool factorised_system(peakopt& fit, double ro) {
    if (!fit.system_ready || !same_bits(fit.system.ro, ro)) {
        sp1_system(fit.xdata.data(), fit.ydata.data(), fit_points, ro, fit.system);
        fit.system_ready = true;
    } else if (fit.system.ier != 0) {
        console::line() << "error in ludecp";
    }
    return fit.system.ier == 0;
}

// The search of the fitted spline's maximum: eight levels of 5 x 5 points, steps 1/4 .. 1/512,
// compared row by row in order; each row is centred on the best point so far. A value does not
// depend on when it is computed: the points of a level are evaluated together ahead of its rows,
// centred as the level starts (most rows keep that centre), and a row whose centre moved evaluates
// the points it still lacks.
class maximum_search {
public:
    explicit maximum_search(const peakopt& fit) : fit_(fit), weights_ok_(weights_in_range(fit.s.data(), fit_points)) {}

    void run() {
        for (int32_t level = 0; level < levels; ++level) search_level(level);
    }
    // The best point, in fit coordinates, and its value.
    float u() const { return u_; }
    float v() const { return v_; }
    float best() const { return best_; }

private:
    static constexpr int32_t levels = 8, batch = 8, ahead = 40;
    static constexpr int32_t grid_size = 8;  // rows and columns of a level's grid

    void search_level(int32_t level);
    bool evaluate_ahead(float yc, float half, float step, int32_t lattice);
    void store_ahead(int32_t lattice);
    void compare_grid_row(int32_t r, float y, float x, float x_end, float step);
    void compare_row(float y, float x, float x_end, float step, int32_t lattice);
    void evaluate(int32_t count, int32_t lattice);
    void take(float x, float y, float value) {
        if (value >= best_) {
            u_ = x;
            v_ = y;
            best_ = value;
        }
    }

    const peakopt& fit_;
    const bool weights_ok_;
    evaluation_memo memo_;
    float u_ = 3.0f, v_ = 3.0f, best_ = 0.0f, xc_ = 3.0f, h_ = 2.0f;
    // Points still to evaluate, their values, and where a value evaluated ahead goes in grid_.
    int32_t fresh_ = 0;
    float fresh_x_[ahead], fresh_y_[ahead], fresh_values_[ahead];
    float* slot_[ahead];
    // The level's values by row and column, as evaluated ahead (complete unless a row or a column
    // went past the grid): rows that keep the level's centre read them from here.
    float grid_[grid_size][grid_size];
};

void maximum_search::search_level(int32_t level) {
    h_ = 2.0f * h_;
    const float step = 1.0f / h_;
    const float half = 2.0f / h_;
    const float yc = v_;
    const float xc0 = xc_;
    const int32_t lattice = level < 3 ? 256 : level < 5 ? 4096 : 0;  // r^2 multiples of 1 / lattice
    const bool complete = evaluate_ahead(yc, half, step, lattice);
    int32_t r = 0;
    for (float y = yc - half; y <= yc + half; y += step, ++r) {
        const float x_end = xc_ + half;
        const float x = xc_ - half;
        if (complete && same_bits(static_cast<double>(xc_), static_cast<double>(xc0)))
            compare_grid_row(r, y, x, x_end, step);
        else
            compare_row(y, x, x_end, step, lattice);
        xc_ = u_;
    }
}

// Evaluates the level's points that the memo lacks, centred on (xc_, yc), and fills the grid;
// returns whether the grid holds them all.
bool maximum_search::evaluate_ahead(float yc, float half, float step, int32_t lattice) {
    bool complete = true;
    fresh_ = 0;
    int32_t r = 0;
    for (float y = yc - half; y <= yc + half; y += step, ++r) {
        const float x_end = xc_ + half;
        int32_t col = 0;
        for (float x = xc_ - half; x <= x_end; x += step, ++col) {
            float* cell = r < grid_size && col < grid_size ? &grid_[r][col] : nullptr;
            if (cell == nullptr) complete = false;
            float value = 0.0f;
            if (memo_.find(x, y, value)) {
                if (cell != nullptr) *cell = value;
                continue;
            }
            fresh_x_[fresh_] = x;
            fresh_y_[fresh_] = y;
            slot_[fresh_] = cell;
            if (++fresh_ == ahead) store_ahead(lattice);
        }
    }
    if (fresh_ > 0) store_ahead(lattice);
    return complete;
}

void maximum_search::store_ahead(int32_t lattice) {
    evaluate(fresh_, lattice);
    for (int32_t i = 0; i < fresh_; ++i)
        if (slot_[i] != nullptr) *slot_[i] = fresh_values_[i];
    fresh_ = 0;
}

// A row of the level's grid, from x to x_end.
void maximum_search::compare_grid_row(int32_t r, float y, float x, float x_end, float step) {
    for (int32_t col = 0; x <= x_end; x += step, ++col) take(x, y, grid_[r][col]);
}

// A row whose centre moved: its points batch by batch, those the memo lacks evaluated together.
void maximum_search::compare_row(float y, float x, float x_end, float step, int32_t lattice) {
    float xs[batch], values[batch];
    bool known[batch];
    while (x <= x_end) {
        int32_t count = 0;
        fresh_ = 0;
        for (; count < batch && x <= x_end; ++count, x += step) {
            xs[count] = x;
            known[count] = memo_.find(x, y, values[count]);
            if (!known[count]) {
                fresh_x_[fresh_] = x;
                fresh_y_[fresh_] = y;
                ++fresh_;
            }
        }
        if (fresh_ > 0) {
            evaluate(fresh_, lattice);
            for (int32_t i = 0, f = 0; i < count; ++i)
                if (!known[i]) values[i] = fresh_values_[f++];
        }
        for (int32_t i = 0; i < count; ++i) take(xs[i], y, values[i]);
    }
}

// The values of the first count fresh points, kept in the memo.
void maximum_search::evaluate(int32_t count, int32_t lattice) {
    spline_values(fresh_x_, fresh_y_, count, fit_.xdata.data(), fit_.ydata.data(), fit_points, fit_.s.data(),
                  fit_.t.data(), fresh_values_, lattice, weights_ok_);
    for (int32_t i = 0; i < count; ++i) memo_.put(fresh_x_[i], fresh_y_[i], fresh_values_[i]);
}

}  // namespace

void sp1_system(const float* x, const float* y, int32_t n, double ro, spline_system& sys) {
    sys.n = n;
    sys.ro = ro;
    sys.x.assign(x, x + n);
    sys.y.assign(y, y + n);
    const std::vector<double>& px = sys.x;
    const std::vector<double>& py = sys.y;

    sys.e.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(n - 1) / 2, 0.0);
    for (int32_t p = 2; p <= n; ++p) {
        for (int32_t q = 1; q < p; ++q) {
            const double dx = px[p - 1] - px[q - 1];
            const double dy = py[p - 1] - py[q - 1];
            sys.e[static_cast<std::size_t>(p - 1) * static_cast<std::size_t>(p - 2) / 2 +
                  static_cast<std::size_t>(q - 1)] = phi(dx * dx + dy * dy);
        }
    }

    const double x1 = px[0], y1 = py[0], x2 = px[1], y2 = py[1], x3 = px[2], y3 = py[2];
    sys.o = (x2 - x1) * (y3 - y1) - (x3 - x1) * (y2 - y1);
    sys.lambda1.assign(static_cast<std::size_t>(n) + 1, 0.0);
    sys.lambda2.assign(static_cast<std::size_t>(n) + 1, 0.0);
    sys.lambda3.assign(static_cast<std::size_t>(n) + 1, 0.0);
    for (int32_t k = 4; k <= n; ++k) {
        const double xk = px[k - 1], yk = py[k - 1];
        const double l2 = ((xk - x1) * (y3 - y1) - (x3 - x1) * (yk - y1)) / sys.o;
        const double l3 = ((x2 - x1) * (yk - y1) - (xk - x1) * (y2 - y1)) / sys.o;
        sys.lambda1[k] = 1.0 - l2 - l3;
        sys.lambda2[k] = l2;
        sys.lambda3[k] = l3;
    }

    // Reduced matrix M(j, k) = q_j^T (E + ro I) q_k, j, k = 4..n, where q_k has 1 at k and
    // -lambda1, -lambda2, -lambda3 at 1, 2, 3.
    const int32_t m = n - 3;
    std::vector<double> reduced(static_cast<std::size_t>(m) * static_cast<std::size_t>(m + 1) / 2, 0.0);
    for (int32_t j = 4; j <= n; ++j) {
        const int32_t where_j[4] = {1, 2, 3, j};
        const double q_j[4] = {-sys.lambda1[j], -sys.lambda2[j], -sys.lambda3[j], 1.0};
        for (int32_t k = 4; k <= j; ++k) {
            const int32_t where_k[4] = {1, 2, 3, k};
            const double q_k[4] = {-sys.lambda1[k], -sys.lambda2[k], -sys.lambda3[k], 1.0};
            double qeq = 0.0;
            for (int a = 0; a < 4; ++a) {
                double row = 0.0;
                for (int b = 0; b < 4; ++b) row += q_k[b] * kernel(sys, where_j[a], where_k[b]);
                qeq += q_j[a] * row;
            }
            double qq = sys.lambda1[j] * sys.lambda1[k] + sys.lambda2[j] * sys.lambda2[k] +
                        sys.lambda3[j] * sys.lambda3[k];
            if (j == k) qq = qq + 1.0;
            reduced[packed(j - 3, k - 3)] = ro * qq + qeq;
        }
    }
    sys.factor.assign(reduced.size(), 0.0);
    ludecp(reduced.data(), sys.factor.data(), m, sys.ier);
}

void sp1_weights(const spline_system& sys, const float* z, double* s, double* t) {
    const int32_t n = sys.n;
    const int32_t m = n - 3;
    const double z1 = z[0], z2 = z[1], z3 = z[2];
    std::vector<double> a(static_cast<std::size_t>(m));
    for (int32_t j = 4; j <= n; ++j) {
        a[static_cast<std::size_t>(j - 4)] =
            static_cast<double>(z[j - 1]) - sys.lambda1[j] * z1 - sys.lambda2[j] * z2 - sys.lambda3[j] * z3;
    }
    luelmp(sys.factor.data(), a.data(), m, a.data());

    double sum1 = 0.0, sum2 = 0.0, sum3 = 0.0;
    for (int32_t k = 4; k <= n; ++k) {
        const double ak = a[static_cast<std::size_t>(k - 4)];
        s[k - 1] = ak;
        sum1 += ak * sys.lambda1[k];
        sum2 += ak * sys.lambda2[k];
        sum3 += ak * sys.lambda3[k];
    }
    s[0] = -sum1;
    s[1] = -sum2;
    s[2] = -sum3;

    // Affine part through the residuals at the first three points.
    double rho[3];
    for (int32_t p = 1; p <= 3; ++p) {
        double sum = 0.0;
        for (int32_t q = 1; q <= n; ++q) {
            if (q != p) sum += s[q - 1] * kernel(sys, p, q);
        }
        rho[p - 1] = static_cast<double>(z[p - 1]) - (sys.ro * s[p - 1] + sum);
    }
    const double x1 = sys.x[0], y1 = sys.y[0], x2 = sys.x[1], y2 = sys.y[1], x3 = sys.x[2], y3 = sys.y[2];
    t[0] = ((y3 - y1) * (rho[1] - rho[0]) - (y2 - y1) * (rho[2] - rho[0])) / sys.o;
    t[1] = ((x2 - x1) * (rho[2] - rho[0]) - (x3 - x1) * (rho[1] - rho[0])) / sys.o;
    t[2] = rho[0] - t[0] * x1 - t[1] * y1;
}

void sp1(const float* z, const float* x, const float* y, int32_t n, double ro, double* s, double* t, int32_t& ier) {
    spline_system sys;
    sp1_system(x, y, n, ro, sys);
    ier = sys.ier;
    if (ier == 0) sp1_weights(sys, z, s, t);
}

void exchg(float* a, float* b, float* c, const int32_t* loc1, const int32_t* loc2, int32_t k) {
    for (int32_t i = 0; i < k; ++i) {
        const int32_t p = loc1[i] - 1, q = loc2[i] - 1;
        std::swap(a[p], a[q]);
        std::swap(b[p], b[q]);
        std::swap(c[p], c[q]);
    }
}


void sfit1_imsl(peakopt& fit, int32_t nx, int32_t ny, const float* c, int32_t ldc, float& ur, float& vr,
                float& corrval, float roi, int32_t& ierr) {
    fit.xdata.fill(0.0f);
    fit.ydata.fill(0.0f);
    fit.s.fill(0.0);
    fit.t.fill(0.0);
    fit.nxy = fit_points;

    int32_t im = 0, jm = 0;
    plane_maximum(nx, ny, c, ldc, im, jm);
    if (im == 0) {
        ur = vr = corrval = 0.0f;
        ierr = 1;
        console::line() << "instable found at" << ur << vr;
        return;
    }
    float z[fit_points];
    fit_values(fit, nx, ny, c, ldc, im, jm, z);
    if (!factorised_system(fit, static_cast<double>(roi))) {
        ur = vr = corrval = 0.0f;
        ierr = 1;
        return;
    }
    sp1_weights(fit.system, z, fit.s.data(), fit.t.data());

    maximum_search search(fit);
    search.run();
    ur = search.u() + static_cast<float>(im - 3);
    vr = search.v() + static_cast<float>(jm - 3);
    corrval = search.best();
    if (ur >= 1.0f && ur <= static_cast<float>(nx) && vr >= 1.0f && vr <= static_cast<float>(ny)) {
        ierr = 0;
    } else {
        ierr = 1;
        console::line() << "instable found at" << ur << vr;
    }
}

}  // namespace qel1
