// Report writer (tagged text or control format), number IDs, option setters and the demonstration.
#include <algorithm>
#include <string>
#include <vector>

#include "cfgxml.hpp"
#include "cfgxml_detail.hpp"
#include "cfgxml_strings.hpp"
#include "console.hpp"
#include "stop.hpp"

using namespace cfgxml_detail;

namespace {

// One free-format line: the line-start blank, the indentation (0 to 512 blanks) and the text.
void put(std::ostream& os, int32_t indent, std::string_view text) {
    os << ' ' << std::string(static_cast<std::size_t>(std::clamp(indent, 0, 512)), ' ') << text << '\n';
}

// In the control format a value holding letters other than those of numbers is quoted.
std::string shown(std::string_view value, bool control) {
    // d, e and f are left out in both cases, so "1.5E3" stays bare while "abc" is quoted. An empty
    // value fails the search, which keeps front() and back() from being called on it. A quote at
    // either end also prevents quoting.
    static constexpr std::string_view letters = "abcghijklmnopqrsuvwxyzABCDGHIJKLMNOPQRSUVWXYZ_";
    if (control && value.find_first_of(letters) != std::string_view::npos && value.front() != '\'' &&
        value.back() != '\'') {
        std::string quoted(1, '\'');
        quoted += value;
        quoted += '\'';
        return quoted;
    }
    return std::string(value);
}

}  // namespace

// Writes the first list with this name to an open unit. It moves the shared cursor this_ and
// leaves it on the list's first tag, not where the caller had it.
void cfgxml::ll_report(std::string_view name, int32_t unit, int32_t header) {
    if (!ll_.initialized) {
        console::line() << "ERROR STOP IN LINKLIST REPORT: THERE IS NO LIST AT ALL!";
        throw stop{};
    }
    const ll_node* list = ll_.ll_root;
    while (list != nullptr && !(list->llid == name)) list = list->nextlist;
    if (list == nullptr) {
        console::line() << "ERROR STOP IN LINKLIST REPORT: THERE IS NO LIST CALLED " << name;
        throw stop{};
    }
    std::ostream& os = write_unit(unit);
    if (header != 0) {
        // The header is wrapped in a comment, which find_closing_comment skips when tagged text is
        // read back.
        put(os, 0, "<!--");
        put(os, 0, "==================================================");
        put(os, 0, "====           LINKLIST REPORT               =====");
        put(os, 0, "==================================================");
        put(os, 0, "");
        put(os, 0, "LL_ID:     <<<<<<<<>" + std::string(trim_right(name)) + "<>>>>>>>>");
        put(os, 0, "-->");
        put(os, 0, "");
    }
    // Tags start at childlayer->next; the childlayer node itself is not printed. A list without
    // tags yields at most the header.
    if (list->childlayer == nullptr || list->childlayer->next == nullptr) return;
    ll_.this_ = list->childlayer->next;
    ll_.thistmp1 = ll_.this_;
    // The start value -1 offsets the extra 1 added per level: put clamps it to 0 for the top tags,
    // and their children land at exactly indstep.
    report_rec(unit, -1);
    if (mod_.twrite_paw) put(os, 0, "!EOB");
    ll_.this_ = ll_.thistmp1;
    os.flush();
}

// Prints the cursor's tag with its attributes, values and children, then its following siblings.
// Children are walked with an explicit stack, so deep nesting needs no deep recursion.
void cfgxml::report_rec(int32_t unit, int32_t indent) {
    std::ostream& os = write_unit(unit);
    const bool control = mod_.twrite_paw;
    const int32_t step = mod_.indstep;
    std::vector<ll_node*> open;  // tags whose closing line is still due
    ll_node* t = ll_.this_;
    int32_t i = indent;
    for (;;) {
        ll_.this_ = t;
        const std::string name(trim_right(t->tag.view()));
        if (control) {
            put(os, i, "!" + name);
        } else {
            // With attributes the bracket stays open here, and the ">" follows on its own line
            // after the last of them.
            put(os, i, "<" + name + (t->nextpid != nullptr ? "" : ">"));
        }
        if (t->nextpid != nullptr) {
            i += step;
            for (const ll_node* p = t->nextpid; p != nullptr; p = p->nextpid) {
                put(os, i, std::string(trim(p->id.view())) + "=" + shown(p->value, control));
            }
            if (!control) put(os, i, ">");
            i -= step;
        }
        i += step + 1;
        for (const ll_node* p = t->nextid; p != nullptr; p = p->nextid) {
            const std::string_view id = trim(p->id.view());
            // An entry named like its tag is the tag's own text and is printed bare; others keep
            // their name.
            if (id == name) {
                put(os, i, p->value);
            } else {
                put(os, i, std::string(id) + "=" + shown(p->value, control));
            }
        }
        if (t->childlayer != nullptr && t->childlayer->next != nullptr) {
            // The parent waits on the stack, since its closing line may be written only after all
            // its children.
            open.push_back(t);
            t = t->childlayer->next;
            continue;
        }
        // Closes t and goes on to its next sibling, or climbs and closes parents until one has a
        // sibling. Each closing takes back the step + 1 added for that tag's contents, so siblings
        // start at the same indentation. An empty stack means the top level is done.
        for (;;) {
            i -= step + 1;
            put(os, i, control ? std::string("!END") : "</" + std::string(trim_right(t->tag.view())) + ">");
            if (t->next != nullptr) {
                t = t->next;
                break;
            }
            if (open.empty()) return;
            t = open.back();
            open.pop_back();
            ll_.this_ = t;
        }
    }
}

void cfgxml::set_paw(bool flag) {
    mod_.tpaw = flag;
    // Reading with tpaw needs the transform, as transform_paw is where the flag takes effect.
    // Clearing the flag leaves the transform switched on.
    if (flag) mod_.ttransform_paw = true;
}

void cfgxml::ll_addidr8(std::string_view name, double x) {
    // The number is stored as text of at most 32 characters, so longer output of r_2_s loses its
    // last digits.
    const fixed_text<256> text = cfgxml_strings::r_2_s(x);
    addid(name, trim_right(cut32(text.view())));
}

void cfgxml::ll_addidr8a(std::string_view name, std::span<const double> x) {
    // Values are joined in order with a blank after each, including the last; an empty span stores
    // an empty value.
    std::string value;
    for (const double xi : x) {
        const fixed_text<256> text = cfgxml_strings::r_2_s(xi);
        value += trim_right(cut32(text.view()));
        value += ' ';
    }
    addid(name, value);
}

void cfgxml::how_to_read_a_file() {
    // openfile stops the program run if this file does not exist.
    readin_file("config.cntl", "CNTL");
    ll_report("CNTL", output_unit, 1);
    // The report has moved the cursor, so the list is selected again before tags are looked up.
    ll_selectlist("CNTL");
    int32_t count = 0;
    ll_exist("DOWN", "tag1", count);
    ll_selecttag("DOWN", "tag1", 2);
}
