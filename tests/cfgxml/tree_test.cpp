// Builders of the tree, the name rule and the moves down and up.
#include <gtest/gtest.h>

#include "cfgxml_test_util.hpp"

using namespace cfgxml_test;

namespace {

// Builds trees by hand with the ll_ calls and checks names, node links and cursor moves. A list
// has to exist first; opening a tag moves the cursor this_ into it and closing moves it back to
// the parent, so each call depends on where the last one left off. Tests look at the nodes through
// x.ll() and compare pointers directly. Calls that may stop or print go through run, which returns
// the flag and the text.
const std::string name40(40, 'n');
// What is left of name40 at the limit of 32 characters.
const std::string name32(32, 'n');

TEST(Tree, LongTagNameIsCutAndClosesOnlyWithTheStoredName) {
    cfgxml x;
    x.ll_add_list("L");
    outcome r = run([&] { x.ll_opentag(name40); });
    EXPECT_EQ(r.out, " THE TAG CAN NOT BE LARGER THAN 32\n");
    EXPECT_EQ(x.ll().this_->tag, name32);
    // The name given for closing is not cut, so 40 letters never match the stored 32, and the
    // message shows all 40.
    r = run([&] { x.ll_closetag(name40); });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.out, " ERROR STOP IN LINKLIST: YOU CAN NOT CLOSE THIS TAG: " + name40 + "\n");

    cfgxml y;
    y.ll_add_list("L");
    run([&] { y.ll_opentag(name40); });
    r = run([&] { y.ll_closetag(name32); });
    EXPECT_FALSE(r.stopped);
    // Closing the only open tag brings the cursor back to the list head.
    EXPECT_EQ(y.ll().this_, y.ll().ll_root);
}

TEST(Tree, LongNamesOfListsIdsAndPids) {
    cfgxml x;
    outcome r = run([&] { x.ll_add_list("  " + name40); });
    EXPECT_EQ(r.out, " THE LISTs NAME CAN NOT BE LARGER THAN 32\n");
    r = run([&] { x.ll_add_list("  " + name32); });  // leading blanks do not count
    EXPECT_EQ(r.out, "");
    x.ll_opentag("t");
    r = run([&] {
        x.ll_addid(name40, "1");
        x.ll_addpid(name40, "2");
    });
    EXPECT_EQ(r.out, " THE ID CAN NOT BE LARGER THAN 32\n THE PID CAN NOT BE LARGER THAN 32\n");
}

TEST(Tree, IdNamesAreUniquePerTagAndChain) {
    cfgxml x;
    x.ll_add_list("L");
    x.ll_opentag("a");
    x.ll_addid("v", "1");
    x.ll_addpid("v", "2");  // an ID and a PID may share a name
    x.ll_closetag("a");
    x.ll_opentag("b");
    x.ll_addid("v", "3");  // so may IDs of two tags
    // Blanks around the name are ignored in the comparison, so " v " clashes with "v", yet the
    // message prints the name as given.
    const outcome r = run([&] { x.ll_addid(" v ", "4"); });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.out, " ERROR STOP IN LINKLIST: YOU CAN NOT USE THE SAME ID TWICE IN THE SAME TAG:  v \n");
}

TEST(Tree, CaseSensitivityOfNames) {
    cfgxml x;
    x.ll_add_list("L");
    x.ll_opentag("t");
    x.ll_addid("Name", "1");
    // Names differ by case until the switch is cleared; after that "name" clashes with the IDs
    // already stored.
    EXPECT_FALSE(run([&] { x.ll_addid("NAME", "2"); }).stopped);
    x.set_casesensitive(false);
    EXPECT_TRUE(run([&] { x.ll_addid("name", "3"); }).stopped);
    EXPECT_TRUE(x.xmlequals("  image1 ", "IMAGE1"));
    // Blanks at the ends do not count, but a blank inside a name does.
    EXPECT_FALSE(x.xmlequals("image1", "image 1"));
}

TEST(Tree, ListNamesAreUnique) {
    cfgxml x;
    x.ll_add_list("A");
    x.ll_add_list("B");
    // One name belongs to the first list and one to the last, so the search has to cover the whole
    // chain. The blank in "B " shows that trailing blanks are ignored.
    for (const char* name : {"A", "B "}) {
        const outcome r = run([&] { x.ll_add_list(name); });
        EXPECT_TRUE(r.stopped);
        EXPECT_EQ(r.out, std::string(" ERROR STOP IN LINKLIST: YOU CAN NOT USE AN ID TWICE: ") + name + "\n");
    }
    EXPECT_FALSE(run([&] { x.ll_add_list(" A"); }).stopped);  // leading blanks count in list names
}

TEST(Tree, BuildersNeedAList) {
    cfgxml x;
    const outcome r = run([&] { x.ll_opentag("t"); });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.out, " ERROR STOP IN LINKLIST: NO LIST EXISTS!\n");
    EXPECT_TRUE(run([&] { x.ll_closetag("t"); }).stopped);
}

TEST(Tree, LinksOfANewTag) {
    cfgxml x;
    x.ll_add_list("L");
    // Right after the list is added the cursor is on its head node.
    const ll_node* head = x.ll().this_;
    x.ll_opentag("a");
    const ll_node* a = x.ll().this_;
    x.ll_addid("v", "1");
    x.ll_opentag("b");  // the builder starts from the ID's tag
    const ll_node* b = x.ll().this_;
    x.ll_closetag("b");
    x.ll_opentag("c");
    const ll_node* c = x.ll().this_;

    // A layer of children starts with a head node of its own, so the first real child is
    // childlayer->next, never childlayer itself.
    EXPECT_EQ(head->childlayer->next, a);
    EXPECT_EQ(a->parent, head);
    EXPECT_EQ(a->layerhead, head->childlayer);
    EXPECT_EQ(a->owner, a);
    EXPECT_EQ(a->llid, "L");
    EXPECT_EQ(a->childlayer->parent, a);
    EXPECT_EQ(a->childlayer->next, b);
    EXPECT_EQ(b->next, c);
    EXPECT_EQ(b->parent, a);
    EXPECT_EQ(a->nextid->owner, a);
    // An ID node carries its tag's name besides the link to the owner.
    EXPECT_EQ(a->nextid->tag, "a");
    EXPECT_EQ(a->nextid->value, "1");
}

TEST(Tree, ClosingWithNoTagOpen) {
    cfgxml x;
    x.ll_add_list("L");
    // At the list head there is nothing to close, and even an empty name is refused.
    const outcome r = run([&] { x.ll_closetag(""); });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.out, " ERROR STOP IN LINKLIST: YOU CAN NOT CLOSE THIS TAG: \n");
}

TEST(Tree, DownAndUp) {
    cfgxml x;
    x.ll_add_list("L");
    // Starts at neither 0 nor 1, so a call that leaves the flag unset is noticed. 1 means the
    // cursor moved, 0 that it stayed.
    int32_t flag = -1;
    x.ll_down(flag);  // a list without tags
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(x.ll().this_, x.ll().ll_root);

    x.ll_opentag("a");
    x.ll_opentag("b");
    x.ll_closetag("b");
    x.ll_closetag("a");
    x.ll_opentag("c");
    const ll_node* c = x.ll().this_;
    x.ll_down(flag);  // a tag without children
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(x.ll().this_, c);
    x.ll_up(flag);  // a top-level tag: the list head has no next node
    EXPECT_EQ(flag, 0);

    // Selecting the list puts the cursor on its first tag a, from where down reaches b.
    x.ll_selectlist("L");
    x.ll_down(flag);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(x.ll().this_->tag, "b");
    x.ll_up(flag);  // to the next sibling of b's parent
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(x.ll().this_, c);
}

TEST(Tree, Rename) {
    cfgxml x;
    x.ll_add_list("L");
    x.ll_opentag("t");
    x.ll_addid("a", "1");
    x.ll_addid("b", "2");
    x.ll_addpid("p", "3");

    x.ll_edit_id("a", "c", "");  // an empty value keeps the old one
    EXPECT_EQ(x.ll().this_->id, "c");
    EXPECT_EQ(x.ll().this_->value, "1");
    // The unchanged name passes although p already exists in the chain.
    x.ll_edit_pid("p", "p", "9");  // same name: only the value changes
    EXPECT_EQ(x.ll().this_->value, "9");

    outcome r = run([&] { x.ll_edit_id("c", "b", "5"); });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.out, " ERROR STOP IN LINKLIST: LL_EDIT: YOU CAN NOT USE THE SAME ID TWICE IN THE SAME TAG: b\n");
    // a became c above, so the old name is no longer found.
    r = run([&] { x.ll_edit_id("a", "d", "5"); });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.out, " ERROR STOP IN LINKLIST: EDIT_ID: ID NOT FOUND a\n");
    r = run([&] { x.ll_edit_pid("q", "r", ""); });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.out, " ERROR STOP IN LINKLIST: EDIT_PID: ID NOT FOUND q\n");

    x.set_casesensitive(false);
    // "C" is not the identical name, so unlike p above it goes through the duplicate check.
    r = run([&] { x.ll_edit_id("c", "C", ""); });  // the duplicate check finds c itself
    EXPECT_TRUE(r.stopped);
}

}  // namespace
