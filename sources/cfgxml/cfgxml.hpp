// Reader of tagged configuration files (an XML subset): the text buffer, the tree of lists, tags,
// named values (IDs) and attributes (PIDs), cursor navigation and validated typed getters.
//
// One cfgxml object holds the whole library state (the tree `ll_module` and the settings and buffers
// `cfgxml_module`); its member functions are the library's entries. Failures print their message on
// the console and throw `stop` (exit status 0); an unreadable file or a token that does not read as a
// number throws `io_failure`.
#pragma once

#include <complex>
#include <cstdint>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fixed_text.hpp"

// One node of the tree: list head, layer header, tag, ID node or PID node.
struct ll_node {
    fixed_text<32> llid;   // name of the list the node belongs to
    fixed_text<32> tag;    // tag name (tags, ID nodes)
    fixed_text<32> id;     // ID or PID name
    std::string value;     // ID or PID value, blanks included
    ll_node* nextlist = nullptr;
    ll_node* layerhead = nullptr;
    ll_node* next = nullptr;
    ll_node* parent = nullptr;
    ll_node* childlayer = nullptr;
    ll_node* owner = nullptr;
    ll_node* nextid = nullptr;
    ll_node* nextpid = nullptr;
};

class cfgxml {
public:
    // Unit of standard output for the report writer.
    static constexpr int32_t output_unit = 6;
    // Longest token a numeric getter converts.
    static constexpr int32_t stringsize = 256;

    struct ll_module {
        ll_node* this_ = nullptr;  // the cursor
        ll_node* ll_root = nullptr;
        bool initialized = false;
        bool tcasesensitive = true;
        ll_node* thistemp = nullptr;
        ll_node* thistmp1 = nullptr;
    };

    struct cfgxml_module {
        fixed_text<32> default_llid = "CNTL";
        int32_t arraystep = 2000;
        int32_t indstep = 2;
        int32_t nfilstart = 4242;
        int32_t nfilmaxused = 4242;
        int32_t nfilmax = 424242;
        std::string readstring;              // compacted text of the last file read (position p at [p-1])
        std::vector<int32_t> lineposa;       // line k: next free text position after it (at [k-1])
        std::vector<fixed_text<256>> stringa;  // lines searched by parse_find_char; never filled
        int32_t filelines = 0;
        int32_t lbact = 0;
        int32_t xmlformat = 3;
        bool tpaw = false;
        bool ttransform_paw = false;
        bool twrite_paw = false;
        bool trmquotes = false;
        bool trmcomma = false;
    };

    cfgxml() = default;
    ~cfgxml() = default;
    cfgxml(const cfgxml&) = delete;
    cfgxml& operator=(const cfgxml&) = delete;

    const ll_module& ll() const { return ll_; }
    const cfgxml_module& mod() const { return mod_; }

    // --- Tree builders -------------------------------------------------------------------------
    void ll_add_list(std::string_view name);
    void ll_opentag(std::string_view name);
    void ll_closetag(std::string_view name);
    void ll_addid(std::string_view name, std::string_view value);
    void ll_addpid(std::string_view name, std::string_view value);
    void ll_edit_id(std::string_view oldname, std::string_view newname, std::string_view value);
    void ll_edit_pid(std::string_view oldname, std::string_view newname, std::string_view value);
    void ll_down(int32_t& flag);
    void ll_up(int32_t& flag);

    // --- Files and units -----------------------------------------------------------------------
    void readin_file(std::string_view file, std::string_view llid);
    void readin_nfil(int32_t unit, std::string_view llid);
    void set_default_ll_id(std::string_view llid);
    void getunit(int32_t& unit);
    void get_fileunit(std::string_view file, int32_t& unit) const;
    void openfile(std::string_view action, std::string_view file, int32_t& unit);
    void closefile(std::string_view file);
    void closeall();
    void flush(int32_t unit);

    // --- Parser ---------------------------------------------------------------------------------
    // Forward (direction != 0): first p, start < p <= size, whose character is in set; backward: last p,
    // 1 <= p < start. index is the 1-based place of that character in set; both 0 when there is none.
    static void findinchara(std::string_view chars, int32_t start, int32_t direction, std::string_view set,
                            int32_t& position, int32_t& index);
    void setformat(int32_t level);

    // --- Navigation -----------------------------------------------------------------------------
    void ll_selectlist(std::string_view name);
    void ll_exist(std::string_view layer, std::string_view name, int32_t& count);
    void ll_selecttag(std::string_view layer, std::string_view name, int32_t index);
    void existid(std::string_view name, int32_t& flag);
    void existpid(std::string_view name, int32_t& flag);

    // --- Typed getters (IDs; the ll_getp* forms read PIDs); n is the size of the span -----------
    void ll_getr8(std::string_view name, std::span<double> values) { get_r8(1, name, values); }
    void ll_getpr8(std::string_view name, std::span<double> values) { get_r8(0, name, values); }
    void ll_getr8_(std::string_view name, double& value) { get_r8(1, name, {&value, 1}); }
    void ll_getpr8_(std::string_view name, double& value) { get_r8(0, name, {&value, 1}); }

    void ll_getc8(std::string_view name, std::span<std::complex<double>> values) { get_c8(1, name, values); }
    void ll_getpc8(std::string_view name, std::span<std::complex<double>> values) { get_c8(0, name, values); }
    void ll_getc8_(std::string_view name, std::complex<double>& value) { get_c8(1, name, {&value, 1}); }
    void ll_getpc8_(std::string_view name, std::complex<double>& value) { get_c8(0, name, {&value, 1}); }

    void ll_geti4(std::string_view name, std::span<int32_t> values) { get_i4(1, name, values); }
    void ll_getpi4(std::string_view name, std::span<int32_t> values) { get_i4(0, name, values); }
    void ll_geti4_(std::string_view name, int32_t& value) { get_i4(1, name, {&value, 1}); }
    void ll_getpi4_(std::string_view name, int32_t& value) { get_i4(0, name, {&value, 1}); }

    void ll_getl4(std::string_view name, std::span<bool> values) { get_l4(1, name, values); }
    void ll_getpl4(std::string_view name, std::span<bool> values) { get_l4(0, name, values); }
    void ll_getl4_(std::string_view name, bool& value) { get_l4(1, name, {&value, 1}); }
    void ll_getpl4_(std::string_view name, bool& value) { get_l4(0, name, {&value, 1}); }

    // The value's characters; chars beyond a shorter value are blanks.
    void ll_getch(std::string_view name, std::span<char> chars) { get_ch(1, name, chars); }
    void ll_getpch(std::string_view name, std::span<char> chars) { get_ch(0, name, chars); }

    // The value spread over the texts, L characters each.
    template <std::size_t L>
    void ll_getstring(std::string_view name, std::span<fixed_text<L>> strings) {
        spread_into(get_string(1, name, strings.size(), L), strings);
    }
    template <std::size_t L>
    void ll_getpstring(std::string_view name, std::span<fixed_text<L>> strings) {
        spread_into(get_string(0, name, strings.size(), L), strings);
    }
    // The value as one text, leading blanks removed, cut or padded to L characters.
    template <std::size_t L>
    void ll_getstring_(std::string_view name, fixed_text<L>& text) {
        text = get_string_scalar(1, name);
    }
    template <std::size_t L>
    void ll_getpstring_(std::string_view name, fixed_text<L>& text) {
        text = get_string_scalar(0, name);
    }

    void ll_getsize(std::string_view name, int32_t& size) { get_size(1, name, size); }
    void ll_getpsize(std::string_view name, int32_t& size) { get_size(0, name, size); }

    // --- Report writer --------------------------------------------------------------------------
    void ll_report(std::string_view name, int32_t unit, int32_t header);

    // --- Option setters, number IDs, demonstration -----------------------------------------------
    void settransform_exm(bool flag) { mod_.ttransform_paw = flag; }
    void setwrite_exm(bool flag) { mod_.twrite_paw = flag; }
    void set_paw(bool flag);
    void set_rmcomma(bool flag) { mod_.trmcomma = flag; }
    void set_rmquotes(bool flag) { mod_.trmquotes = flag; }
    void set_casesensitive(bool flag) { ll_.tcasesensitive = flag; }

    void ll_addidr8(std::string_view name, double x);
    void ll_addidr8a(std::string_view name, std::span<const double> x);
    void ll_addidc8() {}

    void how_to_read_a_file();
    void test() { how_to_read_a_file(); }

    // Name rule: equal with leading blanks removed and trailing blanks ignored; upper case first when
    // names are not case-sensitive.
    bool xmlequals(std::string_view a, std::string_view b) const;

private:
    struct unit_rec {
        std::string file;
        std::string action;
        std::fstream stream;
    };

    // Tree (builders and their checks).
    ll_node* new_node();
    ll_node* cursor_tag() const;
    void need_list() const;
    void add_list(std::string_view name);
    void initlist(std::string_view name);
    void inittag();
    void opentag(std::string_view name);
    void closetag(std::string_view name);
    void addid(std::string_view name, std::string_view value);
    void addpid(std::string_view name, std::string_view value);
    void addpureid(std::string_view value);
    void edit_id(std::string_view oldname, std::string_view newname, std::string_view value);
    void edit_pid(std::string_view oldname, std::string_view newname, std::string_view value);
    [[noreturn]] void stop_with_line(const std::string& message) const;
    void print_line_message() const;

    // Reading.
    void readin_unit(int32_t unit, std::string_view llid);
    void read_stream(std::istream& in, const std::string& file);
    int32_t getline_of(int32_t pos) const;
    int32_t error_getline() const { return getline_of(mod_.lbact); }
    unit_rec* open_unit(int32_t unit);
    std::ostream& write_unit(int32_t unit);
    void close_unit(int32_t unit);

    // Parser.
    void parse_file();
    void find_closing_comment(int32_t& pos, int32_t& next_search, int32_t& last_gt, bool& tflex);
    [[noreturn]] void parse_stop(const std::string& message, int32_t pos) const;
    void parse_find_char(int32_t c1, int32_t l1, int32_t c2, int32_t l2, char ch, int32_t& column,
                         int32_t& line) const;
    void transform_paw();

    // Navigation and getters.
    ll_node* layer_of(std::string_view layer, bool& valid) const;
    ll_node* find_value(int32_t method, std::string_view name);
    void find_existid(int32_t method, std::string_view name, int32_t& flag);
    void get_r8(int32_t method, std::string_view name, std::span<double> values);
    void get_c8(int32_t method, std::string_view name, std::span<std::complex<double>> values);
    void get_i4(int32_t method, std::string_view name, std::span<int32_t> values);
    void get_l4(int32_t method, std::string_view name, std::span<bool> values);
    void get_ch(int32_t method, std::string_view name, std::span<char> chars);
    std::vector<std::string> get_string(int32_t method, std::string_view name, std::size_t n, std::size_t len);
    std::string get_string_scalar(int32_t method, std::string_view name);
    void get_size(int32_t method, std::string_view name, int32_t& size);

    template <std::size_t L>
    static void spread_into(const std::vector<std::string>& parts, std::span<fixed_text<L>> strings) {
        for (std::size_t i = 0; i < strings.size(); ++i) strings[i] = parts[i];
    }

    // Report writer.
    void report_rec(int32_t unit, int32_t indent);

    ll_module ll_;
    cfgxml_module mod_;
    std::deque<ll_node> nodes_;  // every node, addresses stable until the object goes
    std::map<int32_t, std::unique_ptr<unit_rec>> units_;
};
