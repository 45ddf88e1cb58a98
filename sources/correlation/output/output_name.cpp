#include "output_name.hpp"

#include <algorithm>

#include "fixed_text.hpp"

namespace qel1 {

namespace {

// First n characters of a text (none for n <= 0).
template <std::size_t N>
std::string head(const fixed_text<N>& t, int n) {
    return std::string(t.view().substr(0, static_cast<std::size_t>(std::max(n, 0))));
}

// Stem of a name by the character c: the first k - 1 characters, k the position (from 1) of the
// last c in the name's last path component (after its last "/"), or the whole name without its
// trailing blanks when that component holds no c. Sets k (0 when there is none).
template <std::size_t N>
std::string stem(const fixed_text<N>& t, char c, int& k) {
    const std::string_view v = t.trimmed();
    const std::size_t slash = v.rfind('/');
    const std::size_t from = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t at = v.rfind(c);
    if (at == std::string_view::npos || at < from) {
        k = 0;
        return std::string(v);
    }
    k = static_cast<int>(at) + 1;
    return head(t, k - 1);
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
    } else {
        // The extension, or the last "_", of the name's last component; a name without one is
        // taken whole, so that names differing only there give different outputs.
        int k = 0;
        if (mek.cmx == 0) {
            base = stem(mek.fpix, '.', k) + "_" + letters;
        } else if (cdf.img1 == "a" || cdf.img1 == "b" || cdf.img1 == "c" || cdf.img1 == "d") {
            base = stem(mek.configfilename, '_', k) + "_" + letters;
        } else {
            base = stem(mek.configfilename, '.', k) + ".nc";
        }
        mek.indx = k - 1;
    }
    return base.trim();
}

}  // namespace qel1
