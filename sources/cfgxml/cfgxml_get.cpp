// Navigation through the layers and the typed getters with their validated conversions.
#include <string>

#include "cfgxml.hpp"
#include "cfgxml_detail.hpp"
#include "cfgxml_number.hpp"
#include "console.hpp"
#include "stop.hpp"

using namespace cfgxml_detail;

namespace {

// Prints the message and the name with nothing between them, then throws. As it never returns,
// callers can use a node right after their null test.
[[noreturn]] void stop_with(std::string_view message, std::string_view name) {
    console::line() << message << name;
    throw stop{};
}

// One of the four validated conversions: characters outside the alphabet are reported, the value is cut
// into blank-separated tokens and exactly values.size() of them must read.
template <class T, class Reader>
void getsafe(std::string_view name, std::string_view value, std::span<T> values, std::string_view alphabet,
             std::string_view singles, bool blank_before_sign, const char* type, Reader read) {
    for (const char c : value) {
        if (alphabet.find(c) == std::string_view::npos) {
            console::line() << "ERROR STOP: UNALLOWED SIGN WHILE TRYING TO READNUMERICAL INPUT: " << name
                            << (blank_before_sign ? " " : "") << std::string_view(&c, 1);
        }
    }
    const auto k = static_cast<int64_t>(value.size());
    int64_t pos = 1;
    std::size_t count = 0;
    for (;;) {
        while (pos < k && value[static_cast<std::size_t>(pos - 1)] == ' ') ++pos;
        const int64_t first = pos;
        int64_t last = 0;
        if (k > 0) {
            const std::size_t b = value.find(' ', static_cast<std::size_t>(pos - 1));
            last = b == std::string_view::npos ? k : static_cast<int64_t>(b) + 1;
        }
        if (last < first) {
            console::line() << "ERROR STOP IN LINKELIST: GETSAFE: RIGHTBOUND IS SMALLER THAN LEFTBOUND";
            throw stop{};
        }
        const char c = value[static_cast<std::size_t>(first - 1)];
        if (last == first && singles.find(c) != std::string_view::npos) {
            if (c != ' ') {
                stop_with("ERROR STOP IN LINKLIST: GETSAFE NUMERICAL INPUT CONSISTS SOLELY OF A ",
                          std::string_view(&c, 1));
            }
        } else {
            if (count == values.size()) {
                stop_with(
                    "ERROR STOP IN LINKLIST: GETSAFE: THE NUMERICAL INPUT IS LARGER THAN THE PROVIDED ARRAY! "
                    "THE ID WAS: ",
                    trim(name));
            }
            if (last - first + 1 > cfgxml::stringsize) {
                stop_with("ERROR STOP IN LINKLIST: GETSAFE: THE INTERNAL FIXED STRING SIZE IS TOO SMALL! U CAN CHANGE "
                          "THE VALUE IN cfgxml_getsafe*. ID WAS: ",
                          name);
            }
            const std::string_view token =
                trim(value.substr(static_cast<std::size_t>(first - 1), static_cast<std::size_t>(last - first + 1)));
            if (!read(token, values[count])) {
                throw io_failure("read ID " + std::string(trim(name)) + ": \"" + std::string(token) +
                                 "\" is not a valid " + type);
            }
            ++count;
        }
        if (last >= k) break;
        pos = last + 1;
    }
    if (count < values.size()) {
        console::line() << "ERROR STOP IN LINKLIST: GETSAFE: # OF BLOCKS READ IS SMALLER THAN USER WANTS TO READ";
        throw stop{};
    }
}

constexpr std::string_view real_alphabet = "1234567890.dD eE+-";
// The alphabet without its digits: characters that cannot form a number alone. The blank belongs
// here so that a trailing one can be skipped.
constexpr std::string_view real_singles = " .dD eE+-";

}  // namespace

// --- Navigation ------------------------------------------------------------------------------------------

ll_node* cfgxml::layer_of(std::string_view layer, bool& valid) const {
    // A null result has two meanings, told apart by valid: true means the layer does not exist,
    // false means the word is unknown. Only trailing blanks are dropped, so "up" or a leading
    // blank makes the word unknown.
    valid = true;
    const std::string_view word = trim_right(layer);
    // Going through owner makes the answer the same whether the cursor is on a tag or on one of
    // its IDs or PIDs.
    const ll_node* t = ll_.this_ != nullptr ? ll_.this_->owner : nullptr;
    if (word == "UP") {
        if (t == nullptr || t->parent == nullptr) return nullptr;
        return t->parent->layerhead;  // none when the parent is a list head
    }
    if (word == "DOWN") return t != nullptr ? t->childlayer : nullptr;
    if (word == "ACT") return t != nullptr ? t->layerhead : nullptr;
    valid = false;
    return nullptr;
}

void cfgxml::ll_selectlist(std::string_view name) {
    if (!ll_.initialized) throw stop{"ERROR STOP IN LINKLIST SELECT: NO LIST EXISTS!"};
    for (ll_node* p = ll_.ll_root; p != nullptr; p = p->nextlist) {
        // List names do not go through xmlequals, so the case setting plays no part here.
        if (p->llid == name) {
            // ll_down starts from the cursor, so the cursor is put on the list head first. When
            // the list proves empty, the earlier position is already lost.
            ll_.this_ = p;
            int32_t flag = 0;
            ll_down(flag);
            if (flag == 0) {
                stop_with("ERROR STOP IN LINKLIST: THE LINKLIST IS EMPTY AND CAN THEREFORE NOT BE SELECTED ", name);
            }
            return;
        }
    }
    stop_with("ERROR STOP IN LINKLIST: THERE IS NO LIST CALLED: ", name);
}

void cfgxml::ll_exist(std::string_view layer, std::string_view name, int32_t& count) {
    count = 0;
    bool valid = true;
    const ll_node* header = layer_of(layer, valid);
    if (!valid) stop_with("ERROR STOP IN LINKLIST: LL_EXIST ONLY ACCEPTS <UP>, <DOWN> OR <ACT>AND NOT: ", layer);
    // A missing layer simply counts as 0 here, whereas ll_selecttag stops on it. Callers can
    // therefore test with this method first.
    if (header == nullptr) return;
    // The cursor follows the walk and is put back afterwards, so counting does not change the
    // caller's position.
    ll_.thistemp = ll_.this_;
    for (ll_node* p = header->next; p != nullptr; p = p->next) {
        ll_.this_ = p;
        if (xmlequals(p->tag.view(), name)) ++count;
    }
    ll_.this_ = ll_.thistemp;
}

void cfgxml::ll_selecttag(std::string_view layer, std::string_view name, int32_t index) {
    if (index <= 0) {
        console::line() << "ERROR IN LINKLIST SELECTTAG: COUNT MUST BE > 0!";
        throw stop{};
    }
    bool valid = true;
    const ll_node* header = layer_of(layer, valid);
    if (!valid) stop_with("ERROR STOP IN LINKLIST: LL_SELECTTAG ONLY ACCEPTS <UP>, <DOWN> OR <ACT>AND NOT: ", layer);
    const std::string_view word = trim_right(layer);
    if (header == nullptr) {
        if (word == "DOWN") console::line() << "ERROR STOP IN LINKLIST SELECTTAG: NO LAYER BELOW THE ACTUAL!";
        if (word == "ACT") console::line() << "ERROR STOP IN LINKLIST SELECTTAG: NO TAG IN THE ACTUAL LAYER!";
        if (word == "UP") console::line() << "ERROR STOP IN LINKLIST SELECTTAG: NO TAG IN THE LAYER ABOVE THE ACTUAL!";
        throw stop{};
    }
    int32_t found = 0;
    for (ll_node* p = header->next; p != nullptr; p = p->next) {
        // found rises only on a matching name, because the right side of the && is skipped
        // otherwise. Among siblings A, B, A, index 2 of A selects the third tag. The cursor moves
        // only on success, so a failed search leaves it in place.
        if (xmlequals(p->tag.view(), name) && ++found == index) {
            ll_.this_ = p;
            return;
        }
    }
    const char* where = word == "ACT" ? " IN THE ACTUAL LAYER" : word == "UP" ? " IN THE LAYER ABOVE THE ACTUAL!" : "";
    console::line() << "ERROR INLINKLIST SELECTTAG: COULD NOT FIND THE " << index << ". tag: " << name << where;
    throw stop{};
}

// The ID (method 1) or PID (method 0) of that name of the cursor's tag; the cursor walks the chain and
// stays on the node found (on the chain's last node when there is none).
ll_node* cfgxml::find_value(int32_t method, std::string_view name) {
    if (method != 0 && method != 1) throw stop{"cfgxml_ll_get interface read method not allowed"};
    // Without a cursor the name counts as not found: the getters stop with their message and the
    // existence tests return 0.
    if (ll_.this_ == nullptr) return nullptr;
    // Going back to the tag first lets lookups follow each other in any order, although each one
    // leaves the cursor on a value node. With duplicate names the first in the chain wins.
    ll_.this_ = ll_.this_->owner;
    for (ll_node* p = method == 1 ? ll_.this_->nextid : ll_.this_->nextpid; p != nullptr;
         p = method == 1 ? p->nextid : p->nextpid) {
        ll_.this_ = p;
        if (xmlequals(p->id.view(), name)) return p;
    }
    return nullptr;
}

// Testing for a name moves the cursor just as reading it does.
void cfgxml::find_existid(int32_t method, std::string_view name, int32_t& flag) {
    flag = find_value(method, name) != nullptr ? 1 : 0;
}

void cfgxml::existid(std::string_view name, int32_t& flag) { find_existid(1, name, flag); }
void cfgxml::existpid(std::string_view name, int32_t& flag) { find_existid(0, name, flag); }

// --- Getters -------------------------------------------------------------------------------------------

void cfgxml::get_r8(int32_t method, std::string_view name, std::span<double> values) {
    const ll_node* node = find_value(method, name);
    if (node == nullptr) {
        stop_with(method == 1 ? "ERROR STOP IN LINKLIST: CAN NOT GET R8 VALUE FOR ID: "
                              : "ERROR STOP IN LINKLIST: CAN NOT GET R8 VALUE FOR PID: ",
                  trim(name));
    }
    getsafe(trim_right(name), node->value, values, real_alphabet, real_singles, false, "real (r8)", read_r8);
}

void cfgxml::get_c8(int32_t method, std::string_view name, std::span<std::complex<double>> values) {
    const ll_node* node = find_value(method, name);
    if (node == nullptr) stop_with("ERROR STOP IN LINKLIST: CAN NOT GET C8 VALUE FOR ID: ", trim(name));
    // Uses the alphabet of the reals, so the brackets and comma of "(1,2)" are each reported
    // before read_c8 decides on the token.
    getsafe(trim_right(name), node->value, values, real_alphabet, real_singles, false, "complex (c8)", read_c8);
}

void cfgxml::get_i4(int32_t method, std::string_view name, std::span<int32_t> values) {
    const ll_node* node = find_value(method, name);
    if (node == nullptr) stop_with("ERROR STOP IN LINKLIST: CAN NOT GET I4 VALUE FOR ID: ", trim(name));
    // The alphabet has no point or exponent letter, so the point in "1.5" is reported before
    // read_i4 sees the token.
    getsafe(trim_right(name), node->value, values, "1234567890 +-", " +-", false, "integer (i4)", read_i4);
}

void cfgxml::get_l4(int32_t method, std::string_view name, std::span<bool> values) {
    const ll_node* node = find_value(method, name);
    if (node == nullptr) stop_with("ERROR STOP IN LINKLIST: CAN NOT GET L4 VALUE FOR ID: ", trim(name));
    // T and F, in either case, are left out of the singles, so one such letter can stand alone as
    // a value. Another lone letter of the alphabet at the end of the value stops the read.
    getsafe(trim_right(name), node->value, values, " .truefalsTRUEFALS", " .RUEALSrueals", true, "logical (l4)",
            read_l4);
}

void cfgxml::get_ch(int32_t method, std::string_view name, std::span<char> chars) {
    const ll_node* node = find_value(method, name);
    if (node == nullptr) stop_with("ERROR STOP IN LINKLIST: CAN NOT GET CH VALUE FOR ID: ", trim(name));
    const std::string& v = node->value;
    // A difference in size is reported but does not end the call. "abc" read into five characters
    // gives "abc" and two blanks, and a longer value is cut.
    if (v.size() != chars.size()) {
        console::line() << "ERROR STOP IN LINKLIST: SIZE OF CH(1) ARRAY IN GETCH DOES NOT FIT: "
                        << static_cast<int64_t>(chars.size()) << static_cast<int64_t>(v.size());
    }
    for (std::size_t i = 0; i < chars.size(); ++i) chars[i] = i < v.size() ? v[i] : ' ';
}

std::vector<std::string> cfgxml::get_string(int32_t method, std::string_view name, std::size_t n, std::size_t len) {
    const ll_node* node = find_value(method, name);
    if (node == nullptr) stop_with("ERROR STOP IN LINKLIST: CAN NOT GET CH VALUE FOR ID: ", trim(name));
    const std::string& v = node->value;
    // Computed in 64 bits from the total room. Two texts of 8 hold 16 characters, so a value of 20
    // stops, while one of 12 is split into 8 and 4.
    const auto room = static_cast<int64_t>(n) * static_cast<int64_t>(len);
    if (room < static_cast<int64_t>(v.size())) {
        console::line() << "ERROR STOP IN LINKLIST: SIZE OF STRING ARRAY IN GETSTRING IS TOO SMALL: " << room
                        << static_cast<int64_t>(v.size());
        throw stop{};
    }
    // There must be exactly n parts, since spread_into reads one for each target text. Parts
    // beyond the end of the value stay empty.
    std::vector<std::string> parts(n);
    // The second condition keeps substr from being given a start past the end, which would throw.
    for (std::size_t i = 0; i < n && i * len < v.size(); ++i) parts[i] = v.substr(i * len, len);
    return parts;
}

std::string cfgxml::get_string_scalar(int32_t method, std::string_view name) {
    // Read as one part of 512 characters, so a longer value stops. Leading blanks go before the
    // caller cuts the text to its own length, so they use up none of it.
    return std::string(trim_left(get_string(method, name, 1, 512)[0]));
}

void cfgxml::get_size(int32_t method, std::string_view name, int32_t& size) {
    const ll_node* node = find_value(method, name);
    if (node == nullptr) stop_with("ERROR STOP IN LINKLIST: CAN NOT GET SIZE OF VALUE FOR ID: ", trim(name));
    // Counts characters, blanks included, not tokens: "1 2 3" gives 5.
    size = static_cast<int32_t>(node->value.size());
}
