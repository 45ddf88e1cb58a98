#include "output_name.hpp"

#include <algorithm>

#include "fixed_text.hpp"

namespace {

// First n characters of a text (none for n <= 0).
template <std::size_t N>
std::string head(const fixed_text<N>& t, int n) {
    return std::string(t.view().substr(0, static_cast<std::size_t>(std::max(n, 0))));
}

}  // namespace

std::string output_base_name(qel1_state& s) {
    modmek& mek = s.mek;
    const modnetcdf& cdf = s.cdf;
    const std::string letters = cdf.img1.str() + cdf.img2.str();
    fixed_text<256> base;

    if (mek.xml != 0) {
        if (mek.outputfilename.contains(".nc")) {
            const int k = static_cast<int>(mek.outputfilename.scan_last(".nc"));
            base = fixed_text<256>(head(mek.outputfilename, k - 3)).adjustl();
            mek.indx = k;
        } else {
            base = mek.outputfilename.adjustl();
        }
    } else if (mek.cmx == 0) {
        const int k = static_cast<int>(mek.fpix.index_last("."));
        base = head(mek.fpix, k - 1) + "_" + letters;
        mek.indx = k - 1;
    } else if (cdf.img1 == "a" || cdf.img1 == "b" || cdf.img1 == "c" || cdf.img1 == "d") {
        const int k = static_cast<int>(mek.configfilename.index_last("_"));
        base = head(mek.configfilename, k - 1) + "_" + letters;
        mek.indx = k - 1;
    } else {
        const int k = static_cast<int>(mek.configfilename.index_last("."));
        base = head(mek.configfilename, k - 1) + ".nc";
        mek.indx = k - 1;
    }
    return base.trim();
}
