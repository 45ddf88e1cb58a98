// Parser of the compacted tagged text into one new list of the tree, and the control-format transform.
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "cfgxml.hpp"
#include "cfgxml_detail.hpp"
#include "console.hpp"
#include "stop.hpp"

using namespace cfgxml_detail;

// Finds the nearest character of set, strictly after start when direction is not 0, strictly
// before it when direction is 0. Positions are 1-based; index is the 1-based place of the found
// character in set, and both are 0 when nothing matches. In "a=b<" with set "<=", searching
// forward from 2 gives position 4 and index 1, and backward from 4 gives position 2 and index 2.
// Start 0 searches forward from the first character.
void cfgxml::findinchara(std::string_view chars, int32_t start, int32_t direction, std::string_view set,
                         int32_t& position, int32_t& index) {
    position = 0;
    index = 0;
    const auto n = static_cast<int64_t>(chars.size());
    std::size_t p = std::string_view::npos;
    if (direction != 0) {
        const int64_t from = std::max<int64_t>(start, 0);  // 0-based index of position start + 1
        if (from < n) p = chars.find_first_of(set, static_cast<std::size_t>(from));
    } else {
        const int64_t from = std::min<int64_t>(static_cast<int64_t>(start) - 2, n - 1);  // position start - 1
        if (from >= 0) p = chars.find_last_of(set, static_cast<std::size_t>(from));
    }
    if (p == std::string_view::npos) return;
    position = static_cast<int32_t>(p) + 1;
    index = static_cast<int32_t>(set.find(chars[p])) + 1;
}

void cfgxml::setformat(int32_t level) {
    // A level above 3 writes a message and returns; the format set before stays in force.
    if (level <= 3) {
        mod_.xmlformat = level;
    } else {
        console::line() << "ERROR STOP IN LINKLIST: SETFORMAT: FORMAT NOT SUPPORTED: " << level;
    }
}

// Does not return, so the code after a failed bound check in parse_file can rely on the bound
// being there. The position is turned into a file line by getline_of.
void cfgxml::parse_stop(const std::string& message, int32_t pos) const {
    console::line() << message;
    console::raw(" (line " + std::to_string(getline_of(pos)) + " )!");
    throw stop{};
}

namespace {

// Characters first..last (1-based, inclusive) of the text; empty when last < first.
std::string_view span_of(const std::string& t, int32_t first, int32_t last) {
    // This test also keeps a negative length from being cast to a huge unsigned one.
    if (last < first) return {};
    return std::string_view(t).substr(static_cast<std::size_t>(first - 1), static_cast<std::size_t>(last - first + 1));
}

// A name taken from the text: its first 32 characters, leading and trailing blanks removed.
std::string name_of(const std::string& t, int32_t first, int32_t last) {
    // The cut comes before the trim, so leading blanks use up part of the 32 characters.
    return std::string(trim(cut32(span_of(t, first, last))));
}

}  // namespace

// On entry pos is the "<" of the opening mark. Open comments are kept on a stack, and the outputs
// are written when the outermost one closes: the three positions all become its ">" and tflex is
// cleared, so parse_file goes on as it does after a tag.
void cfgxml::find_closing_comment(int32_t& pos, int32_t& next_search, int32_t& last_gt, bool& tflex) {
    const std::string& t = mod_.readstring;
    const auto n = static_cast<int32_t>(t.size());
    // Nested comments are skipped the same way; the innermost open one names the line of a failure.
    std::vector<int32_t> starts{pos};
    int32_t from = pos;
    for (;;) {
        int32_t x = 0, k = 0;
        findinchara(t, from, 1, "><", x, k);
        if (x == 0) {
            console::raw(" ERROR STOP IN PARSING: CANNOT FIND A CLOSING --> (line " +
                         std::to_string(getline_of(starts.back() + 2)) + " )!");
            throw stop{};
        }
        if (k == 1) {
            // x is 1-based and t is 0-based, so t[x - 2] and t[x - 3] are the two characters
            // before the ">". In "<!-- a -->" x is 10 and they are t[8] and t[7]. A ">" without
            // the two dashes is passed over.
            if (x >= 3 && t[x - 2] == '-' && t[x - 3] == '-') {
                starts.pop_back();
                if (starts.empty()) {
                    pos = x;
                    next_search = x;
                    last_gt = x;
                    tflex = false;
                    return;
                }
            }
        } else if (x + 3 <= n && t[x] == '!' && t[x + 1] == '-' && t[x + 2] == '-') {
            starts.push_back(x);
        }
        from = x;
    }
}

void cfgxml::parse_file() {
    // The builders never touch the text, so a reference stays valid through the parse.
    const std::string& t = mod_.readstring;
    const auto n = static_cast<int32_t>(t.size());
    auto at = [&](int32_t p) { return t[static_cast<std::size_t>(p - 1)]; };
    const bool pairs = mod_.xmlformat >= 2;  // name=value pairs between tags (levels 2 and 3)

    add_list(mod_.default_llid.view());
    bool tflex = false;       // a name=value pair was read since the last tag or comment
    int32_t s = 0;            // search position
    int32_t g = 0;            // last ">" that ended a tag or comment
    bool empty_mark = false;  // the element being read is empty
    std::string kept;         // name of the empty element to close

    for (;;) {
        int32_t p = 0, k = 0;
        findinchara(t, s, 1, "<=", p, k);
        if (p == 0) break;

        if (k == 2) {  // "=" between tags
            if (!pairs) {
                s = p;
                continue;
            }
            tflex = true;
            int32_t q = 0, kq = 0;
            findinchara(t, p, 1, "<=", q, kq);
            if (q == 0) parse_stop("ERROR STOP IN PARSING: CANNOT FIND A RIGHT BOUND FOR A =", p);
            int32_t vend = 0;
            s = q - 1;
            if (kq == 1) {
                vend = q - 1;
            } else {
                int32_t b = 0, kb = 0;
                findinchara(t, q, 0, " ", b, kb);
                if (b == 0) parse_stop("ERROR STOP IN PARSING: CANNOT FIND DELIMITER BETWEEN TWO =", p);
                vend = b - 1;
            }
            if (vend < p) {
                parse_stop("ERROR STOP IN PARSING: THE RIGHT DELIMITER FOR A VALUE IS LEFT OF THE LEFT DELIMITER!!!",
                           p);
            }
            int32_t ne = p - 1;
            while (ne >= 1 && at(ne) == ' ') --ne;
            int32_t lb = 0, kl = 0;
            findinchara(t, ne + 1, 0, "> ", lb, kl);
            if (lb == 0) parse_stop("ERROR STOP IN PARSING: CANNOT FIND A LEFT BOUND FOR A =", p);
            addid(name_of(t, lb + 1, ne), span_of(t, p + 1, vend));
            continue;
        }

        // "<" at p: first the text since the last tag, as the open tag's text content.
        const int32_t len = p - g - 1;
        if (!tflex && (len >= 2 || (len == 1 && at(p - 1) != ' '))) {
            mod_.lbact = p;
            addpureid(span_of(t, g + 1, p - 1));
        }

        if (p + 3 <= n && at(p + 1) == '!' && at(p + 2) == '-' && at(p + 3) == '-') {
            mod_.lbact = p + 2;
            int32_t pos = p, next_search = 0, last_gt = 0;
            find_closing_comment(pos, next_search, last_gt, tflex);
            s = next_search;
            g = last_gt;
            continue;
        }

        mod_.lbact = p + 2;
        int32_t r = 0, kr = 0;
        findinchara(t, p, 1, ">", r, kr);
        if (r == 0) {
            console::raw(" ERROR STOP IN PARSING: CANNOT FIND A CLOSING > (line " +
                         std::to_string(getline_of(mod_.lbact)) + " )!");
            throw stop{};
        }
        int32_t e = r;
        if (at(r - 1) == '/') {
            empty_mark = true;
            e = r - 1;
        }
        tflex = false;
        g = r;
        s = e;

        if (at(p + 1) == '/') {  // end tag
            mod_.lbact = p;
            closetag(name_of(t, p + 2, e - 1));
            continue;
        }

        const bool has_attributes = span_of(t, p + 1, e - 1).find('=') != std::string_view::npos;
        if (!has_attributes) {
            const std::string name = name_of(t, p + 1, e - 1);
            opentag(name);
            if (empty_mark) kept = name;
        } else {
            int32_t b = 0, kb = 0;
            findinchara(t, p, 1, " ", b, kb);
            if (b == 0) {
                parse_stop(
                    "ERROR STOP IN LINKLIST: CANNOT FIND RIGHTBOUND FOR TAG CONTAINING PIDs! THE WHOLE THING IS: ",
                    mod_.lbact);
            }
            const std::string name = name_of(t, p + 1, b - 1);
            opentag(name);
            if (empty_mark) kept = name;

            int32_t sp = b;
            for (;;) {
                int32_t a = 0, ka = 0;
                findinchara(t, sp, 1, "=", a, ka);
                if (a == 0 || a > e) break;
                int32_t x = 0, kx = 0;
                findinchara(t, a, 1, ">=", x, kx);
                if (x == 0) break;  // not reached: the tag's ">" follows
                int32_t vend = 0;
                if (kx == 1) {
                    vend = at(x - 1) == '/' ? x - 2 : x - 1;
                    sp = vend;
                } else {
                    int32_t bb = 0, kbb = 0;
                    findinchara(t, x, 0, " ", bb, kbb);
                    if (bb == 0) parse_stop("ERROR STOP IN PARSING: CANNOT FIND DELIMITER BETWEEN TWO =", a);
                    vend = bb - 1;
                    sp = x - 1;
                }
                if (vend < a) {
                    parse_stop(
                        "ERROR STOP IN PARSING: THE RIGHT DELIMITER FOR A VALUE IS LEFT OF THE LEFT DELIMITER!!!", a);
                }
                int32_t ne = a - 1;
                while (ne >= 1 && at(ne) == ' ') --ne;
                int32_t lb = 0, kl = 0;
                findinchara(t, ne + 1, 0, "> ", lb, kl);
                if (lb == 0) parse_stop("ERROR STOP IN PARSING: CANNOT FIND A LEFT BOUND FOR A =", a);
                if (kl == 1) {
                    console::line() << "ERROR STOP IN LINKLIST: > IS NOT ALLOWED AS LEFT DELIMITER FOR A PID!";
                    console::raw(" (line " + std::to_string(getline_of(a)) + " )!");
                }
                mod_.lbact = ne;
                addpid(name_of(t, lb + 1, ne), span_of(t, a + 1, vend));
            }
        }
        if (empty_mark) {
            closetag(kept);
            empty_mark = false;
        }
    }
}

// Looks for ch from column c1 of line l1 through line l2, 1-based. Later lines start at column 1,
// while c2 limits every line, not just the last. When ch is not found, column is 0 and line is l2
// + 1, held at the largest int32_t so that the sum cannot overflow.
void cfgxml::parse_find_char(int32_t c1, int32_t l1, int32_t c2, int32_t l2, char ch, int32_t& column,
                             int32_t& line) const {
    column = 0;
    line = l2 < std::numeric_limits<int32_t>::max() ? l2 + 1 : l2;
    const auto lines = static_cast<int64_t>(mod_.stringa.size());
    for (int64_t l = std::max<int64_t>(l1, 1); l <= std::min<int64_t>(l2, lines); ++l) {
        const auto& text = mod_.stringa[static_cast<std::size_t>(l - 1)];
        const int32_t from = std::max(l == l1 ? c1 : 1, 1);
        const int32_t to = std::min<int32_t>(c2, 256);
        for (int32_t c = from; c <= to; ++c) {
            if (text.at1(static_cast<std::size_t>(c)) == ch) {
                column = c;
                line = static_cast<int32_t>(l);
                return;
            }
        }
    }
}

// Rewrites control-format text as tags for parse_file: "!NAME" opens a tag and "!END" closes the
// innermost open one, so "!A x=1 !B !END !END" becomes "<A> x=1 <B> </B> </A>". Other text is
// copied through. It works from a copy of readstring and replaces the buffer at the end.
void cfgxml::transform_paw() {
    const std::string in = mod_.readstring;
    const std::size_t n = in.size();
    std::string out;
    out.reserve(static_cast<std::size_t>(mod_.arraystep));
    std::vector<std::string> open;  // names of the open tags, 32 characters at most

    auto next3_upper = [&](std::size_t i) {
        std::string w;
        for (std::size_t j = i + 1; j <= i + 3 && j < n; ++j) w += upper(in[j]);
        return w;
    };

    std::size_t i = 0;
    while (i < n) {
        const char c = in[i];
        if (c == '!') {
            if (i + 1 == n) break;  // a final "!" opens no tag
            const std::string word = next3_upper(i);
            // The end mark that ll_report writes is dropped with tpaw set; otherwise it is handled
            // like a tag name.
            if (mod_.tpaw && word == "EOB") {
                i += 4;
                continue;
            }
            if (word == "END") {
                if (open.empty()) {
                    console::line() << "ERROR STOP IN CFGXML: TRANSFORM_PAW:";
                    console::line() << "NO TAG LEFT FOR CLOSING !END !";
                    throw stop{};
                }
                out += "</";
                out += trim(open.back());
                out += '>';
                open.pop_back();
                i += 4;
                continue;
            }
            std::size_t j = i + 1;
            while (j < n && in[j] != ' ' && in[j] != '!') ++j;
            const std::string_view name = std::string_view(in).substr(i + 1, j - i - 1);
            out += '<';
            out += name;
            out += '>';
            // The opening tag is written in full, but name_of cuts it to 32 characters when it is
            // read, so the cut name in the end tag still matches.
            open.emplace_back(cut32(name));
            i = j;
            continue;
        }
        // With tpaw set, quotes vanish, which undoes the quoting done by the report, and angle
        // brackets in the control text cannot be taken for tags later.
        if (!(mod_.tpaw && (c == '\'' || c == '>' || c == '<'))) out += c;
        ++i;
    }
    mod_.readstring = std::move(out);
}
