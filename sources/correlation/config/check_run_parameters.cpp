/*
 * Tests the values that a reader left in the run state and throws once at the end, so that a bad
 * scale and a bad box size are both reported in one run.
 */
#include "check_run_parameters.hpp"

#include <cmath>

#include "console.hpp"
#include "stop.hpp"

namespace qel1 {

void check_run_parameters(const qel1_state& s) {
    const modnetcdf& c = s.cdf;
    const modmek& m = s.mek;
    bool bad = false;
    // A NaN is unequal to 0 and so does not match here; the finiteness test below catches it.
    if (c.dt == 0.0f || c.pixcmx == 0.0f || c.pixcmy == 0.0f) {
        console::line() << "Time step and pixel scales must not be 0: dt, pixcmx, pixcmy =" << c.dt << c.pixcmx
                        << c.pixcmy;
        bad = true;
    } else if (!std::isfinite(c.dt) || !std::isfinite(c.pixcmx) || !std::isfinite(c.pixcmy)) {
        console::line() << "Time step and pixel scales must be finite: dt, pixcmx, pixcmy =" << c.dt << c.pixcmx
                        << c.pixcmy;
        bad = true;
    }
    if (!(1 <= m.ibsx && m.ibsx <= m.isrx && 1 <= m.ibsy && m.ibsy <= m.isry)) {
        console::line() << "Box sizes must satisfy 1 <= ibsx <= isrx and 1 <= ibsy <= isry: ibsx, ibsy, isrx, isry ="
                        << m.ibsx << m.ibsy << m.isrx << m.isry;
        bad = true;
    }
    if (bad) throw stop{"read_input"};
}

}  // namespace qel1
