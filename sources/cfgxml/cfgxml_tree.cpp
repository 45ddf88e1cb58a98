// The tree of lists, tags and values: builders, the name rule and the moves down and up.
#include <string>

#include "cfgxml.hpp"
#include "cfgxml_detail.hpp"
#include "console.hpp"
#include "stop.hpp"

using namespace cfgxml_detail;

namespace {

// A list head has no layerhead and a layer's header points to itself, so both give false; a tag
// made by opentag points to another node, the header of its layer.
bool is_tag(const ll_node* n) { return n->layerhead != nullptr && n->layerhead != n; }

}  // namespace

// Name rule for closing, duplicate checks and edits: both names are trimmed, then lengths and
// characters must agree, with case ignored unless tcasesensitive is set. With case ignored, " Size
// " equals "size", while "size" and "sizes" already differ in length.
bool cfgxml::xmlequals(std::string_view a, std::string_view b) const {
    a = trim(a);
    b = trim(b);
    if (a.size() != b.size()) return false;
    if (ll_.tcasesensitive) return a == b;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i])) return false;
    }
    return true;
}

// The nodes link to each other by raw pointers, so nodes_ must keep its elements in place while it
// grows.
ll_node* cfgxml::new_node() { return &nodes_.emplace_back(); }

// Id and PID nodes are owned by their tag, while tags and list heads own themselves, so one step
// leads from the cursor to its tag or list head. The cursor must not be null here.
ll_node* cfgxml::cursor_tag() const { return ll_.this_->owner; }

// Builders work on the cursor's tag; before the first list there is none.
void cfgxml::need_list() const {
    if (ll_.this_ == nullptr) {
        console::line() << "ERROR STOP IN LINKLIST: NO LIST EXISTS!";
        throw stop{};
    }
}

void cfgxml::print_line_message() const {
    const int32_t line = error_getline();
    if (line > 0) console::raw(" (line " + std::to_string(line) + " )!");
}

void cfgxml::stop_with_line(const std::string& message) const {
    console::line() << message;
    print_line_message();
    throw stop{};
}

void cfgxml::initlist(std::string_view name) {
    ll_node* head = new_node();
    head->llid = name;
    head->owner = head;
    ll_.ll_root = head;
    ll_.this_ = head;
    ll_.initialized = true;
}

void cfgxml::add_list(std::string_view name) {
    if (!ll_.initialized) {
        initlist(name);
        return;
    }
    // The walk does two jobs: it refuses a repeated name, compared with plain == and not by
    // xmlequals, and leaves last on the final head. initlist sets the root together with the
    // initialized flag, so last is not null afterwards.
    ll_node* last = nullptr;
    for (ll_node* p = ll_.ll_root; p != nullptr; p = p->nextlist) {
        if (p->llid == name) {
            console::line() << "ERROR STOP IN LINKLIST: YOU CAN NOT USE AN ID TWICE: " << name;
            throw stop{};
        }
        last = p;
    }
    ll_node* head = new_node();
    head->llid = name;
    head->owner = head;
    last->nextlist = head;
    ll_.this_ = head;
}

// Gives the cursor's node an empty child layer. The header is a placeholder without a tag name, so
// opentag has a node to append after even for the first child; its parent is the holder, which
// opentag copies into each new tag.
void cfgxml::inittag() {
    ll_node* holder = ll_.this_;
    ll_node* header = new_node();
    header->llid = holder->llid;
    header->parent = holder;
    header->layerhead = header;
    header->owner = header;
    holder->childlayer = header;
}

void cfgxml::opentag(std::string_view name) {
    need_list();
    if (too_long(name)) console::line() << "THE TAG CAN NOT BE LARGER THAN 32";
    ll_node* t = cursor_tag();
    ll_.this_ = t;
    if (t->childlayer == nullptr) inittag();
    ll_node* header = t->childlayer;
    ll_node* last = header;
    while (last->next != nullptr) last = last->next;
    ll_node* n = new_node();
    n->llid = t->llid;
    n->layerhead = header;
    // The parent is the holder, not the header, so closing this tag lands on the enclosing tag or
    // list head.
    n->parent = header->parent;
    n->owner = n;
    n->tag = cut32(name);
    last->next = n;
    ll_.this_ = n;
}

// The cursor's tag must carry the given name, so tags close in reverse order of opening: after
// opening a and then b, closing a stops the run because the cursor still stands in b. A cursor on
// a list head, or no cursor, ends in the same stop.
void cfgxml::closetag(std::string_view name) {
    if (ll_.this_ != nullptr) {
        ll_node* t = cursor_tag();
        ll_.this_ = t;
        if (is_tag(t) && xmlequals(t->tag.view(), name)) {
            ll_.this_ = t->parent;
            return;
        }
    }
    stop_with_line("ERROR STOP IN LINKLIST: YOU CAN NOT CLOSE THIS TAG: " + std::string(name));
}

void cfgxml::addid(std::string_view name, std::string_view value) {
    need_list();
    if (too_long(name)) console::line() << "THE ID CAN NOT BE LARGER THAN 32";
    ll_node* t = cursor_tag();
    ll_.this_ = t;
    ll_node* last = t;
    for (ll_node* p = t->nextid; p != nullptr; p = p->nextid) {
        if (xmlequals(p->id.view(), name)) {
            stop_with_line("ERROR STOP IN LINKLIST: YOU CAN NOT USE THE SAME ID TWICE IN THE SAME TAG: " +
                           std::string(name));
        }
        last = p;
    }
    ll_node* n = new_node();
    n->owner = t;
    n->llid = t->llid;
    n->tag = t->tag;
    n->id = cut32(name);
    n->value = value;
    last->nextid = n;
    ll_.this_ = n;
}

void cfgxml::addpid(std::string_view name, std::string_view value) {
    need_list();
    if (too_long(name)) console::line() << "THE PID CAN NOT BE LARGER THAN 32";
    ll_node* t = cursor_tag();
    ll_.this_ = t;
    ll_node* last = t;
    for (ll_node* p = t->nextpid; p != nullptr; p = p->nextpid) {
        if (xmlequals(p->id.view(), name)) {
            stop_with_line("ERROR STOP IN LINKLIST: YOU CAN NOT USE THE SAME PID TWICE IN THE SAME TAG: " +
                           std::string(name));
        }
        last = p;
    }
    ll_node* n = new_node();
    n->owner = t;
    n->llid = t->llid;
    n->id = cut32(name);
    n->value = value;
    last->nextpid = n;
    ll_.this_ = n;
}

// Stores a tag's bare value as an id named after the tag itself, in the same chain as ordinary
// ids. A tag thus takes one such value, and an existing id with the tag's name blocks it.
void cfgxml::addpureid(std::string_view value) {
    need_list();
    ll_node* t = cursor_tag();
    ll_.this_ = t;
    const std::string name = t->tag.str();
    ll_node* last = t;
    for (ll_node* p = t->nextid; p != nullptr; p = p->nextid) {
        if (xmlequals(p->id.view(), name)) {
            stop_with_line("ERROR STOP IN LINKLIST: PURE XML: YOU CAN NOT USE THE SAME ID TWICE IN THE SAME TAG: " +
                           name);
        }
        last = p;
    }
    ll_node* n = new_node();
    n->owner = t;
    n->llid = t->llid;
    n->tag = t->tag;
    n->id = name;
    n->value = value;
    last->nextid = n;
    ll_.this_ = n;
}

void cfgxml::edit_id(std::string_view oldname, std::string_view newname, std::string_view value) {
    need_list();
    ll_node* t = cursor_tag();
    ll_.this_ = t;
    // With the name kept, as when just the value changes, the duplicate search is skipped, since
    // it would find the entry being edited. Otherwise it runs before the rename, so a stop here
    // leaves the ids unchanged.
    if (trim_right(oldname) != trim_right(newname)) {
        for (ll_node* p = t->nextid; p != nullptr; p = p->nextid) {
            if (xmlequals(p->id.view(), newname)) {
                console::line()
                    << "ERROR STOP IN LINKLIST: LL_EDIT: YOU CAN NOT USE THE SAME ID TWICE IN THE SAME TAG: "
                    << newname;
                throw stop{};
            }
        }
    }
    for (ll_node* p = t->nextid; p != nullptr; p = p->nextid) {
        if (xmlequals(p->id.view(), oldname)) {
            p->id = cut32(newname);
            // An empty value means keep the old one, so an edit can't blank a value.
            if (!value.empty()) p->value = value;
            ll_.this_ = p;
            return;
        }
    }
    console::line() << "ERROR STOP IN LINKLIST: EDIT_ID: ID NOT FOUND " << oldname;
    throw stop{};
}

void cfgxml::edit_pid(std::string_view oldname, std::string_view newname, std::string_view value) {
    need_list();
    ll_node* t = cursor_tag();
    ll_.this_ = t;
    if (trim_right(oldname) != trim_right(newname)) {
        for (ll_node* p = t->nextpid; p != nullptr; p = p->nextpid) {
            if (xmlequals(p->id.view(), newname)) {
                console::line()
                    << "ERROR STOP IN LINKLIST: LL_EDIT: YOU CAN NOT USE THE SAME ID TWICE IN THE SAME TAG: "
                    << newname;
                throw stop{};
            }
        }
    }
    // Every PID is searched; the cursor ends on the last one renamed.
    bool found = false;
    for (ll_node* p = t->nextpid; p != nullptr; p = p->nextpid) {
        if (xmlequals(p->id.view(), oldname)) {
            p->id = cut32(newname);
            if (!value.empty()) p->value = value;
            ll_.this_ = p;
            found = true;
        }
    }
    if (!found) {
        console::line() << "ERROR STOP IN LINKLIST: EDIT_PID: ID NOT FOUND " << oldname;
        throw stop{};
    }
}

// --- Public entries ---------------------------------------------------------------------------------

void cfgxml::ll_add_list(std::string_view name) {
    if (too_long(name)) console::line() << "THE LISTs NAME CAN NOT BE LARGER THAN 32";
    add_list(name);
}

void cfgxml::ll_opentag(std::string_view name) { opentag(name); }
void cfgxml::ll_closetag(std::string_view name) { closetag(name); }
void cfgxml::ll_addid(std::string_view name, std::string_view value) { addid(name, value); }
void cfgxml::ll_addpid(std::string_view name, std::string_view value) { addpid(name, value); }

void cfgxml::ll_edit_id(std::string_view oldname, std::string_view newname, std::string_view value) {
    edit_id(oldname, newname, value);
}

void cfgxml::ll_edit_pid(std::string_view oldname, std::string_view newname, std::string_view value) {
    edit_pid(oldname, newname, value);
}

// Moves to the first child tag, skipping the layer's header. On flag 0 the cursor stays where it
// was, even on an id.
void cfgxml::ll_down(int32_t& flag) {
    flag = 0;
    if (ll_.this_ == nullptr) return;
    const ll_node* t = cursor_tag();
    if (t->childlayer != nullptr && t->childlayer->next != nullptr) {
        ll_.this_ = t->childlayer->next;
        flag = 1;
    }
}

// Moves to the sibling that follows the parent, not to the parent itself: with b inside a, and c
// after a, going up from b reaches c. When the parent is the last tag of its layer, flag stays 0
// and the cursor doesn't move.
void cfgxml::ll_up(int32_t& flag) {
    flag = 0;
    if (ll_.this_ == nullptr) return;
    const ll_node* t = cursor_tag();
    if (t->parent != nullptr && t->parent->next != nullptr) {
        ll_.this_ = t->parent->next;
        flag = 1;
    }
}
