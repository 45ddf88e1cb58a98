// libFuzzer target: reads arbitrary bytes as a configuration file (the first byte chooses the reading
// options), then reports the list and runs the navigation and every getter over what was read.
// A stop or an input failure is a normal end; anything else the sanitizers catch is a fault.
#include <unistd.h>

#include <complex>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cfgxml.hpp"
#include "console.hpp"
#include "stop.hpp"

namespace {

// Runs one call and swallows the two expected failures, so the next call still runs on whatever
// state the failed one left. Other exceptions pass through and end the process.
template <class F>
void guarded(F&& f) {
    try {
        f();
    } catch (const stop&) {
    } catch (const io_failure&) {
    }
}

// Copies at most 8 names along one chain, so long chains do not slow a run. A null first node
// gives an empty list.
std::vector<std::string> names(const ll_node* first, bool pids) {
    std::vector<std::string> out;
    for (const ll_node* p = first; p != nullptr && out.size() < 8; p = pids ? p->nextpid : p->nextid) {
        out.push_back(p->id.str());
    }
    return out;
}

// Every getter on every ID and PID of the cursor's tag.
void read_values(cfgxml& x) {
    const ll_node* cur = x.ll().this_;
    if (cur == nullptr) return;
    // The cursor may stand on an ID or PID node, so the tag is taken through owner. The getters
    // move the cursor, but this pointer stays good because nodes keep their addresses.
    const ll_node* tag = cur->owner;
    for (int pid = 0; pid < 2; ++pid) {
        for (const std::string& n : names(pid ? tag->nextpid : tag->nextid, pid != 0)) {
            // Scalars and arrays of different sizes are mixed so that one value meets both
            // outcomes. "1 2 3" fills the three reals but stops the scalar getter at its second
            // token, while "1" does the reverse. Each getter has its own guard, so one stop does
            // not hide the rest.
            double r[3];
            std::complex<double> c[2];
            int32_t i[3];
            bool l[2];
            char ch[5];
            fixed_text<8> s[2];
            fixed_text<16> s1;
            int32_t size = 0, flag = 0;
            if (pid) {
                guarded([&] { x.ll_getpr8_(n, r[0]); });
                guarded([&] { x.ll_getpr8(n, r); });
                guarded([&] { x.ll_getpc8_(n, c[0]); });
                guarded([&] { x.ll_getpi4(n, i); });
                guarded([&] { x.ll_getpl4_(n, l[0]); });
                guarded([&] { x.ll_getpch(n, ch); });
                guarded([&] { x.ll_getpstring(n, std::span<fixed_text<8>>(s)); });
                guarded([&] { x.ll_getpstring_(n, s1); });
                guarded([&] { x.ll_getpsize(n, size); });
                guarded([&] { x.existpid(n, flag); });
            } else {
                guarded([&] { x.ll_getr8_(n, r[0]); });
                guarded([&] { x.ll_getr8(n, r); });
                guarded([&] { x.ll_getc8(n, c); });
                guarded([&] { x.ll_geti4_(n, i[0]); });
                guarded([&] { x.ll_getl4(n, l); });
                guarded([&] { x.ll_getch(n, ch); });
                guarded([&] { x.ll_getstring(n, std::span<fixed_text<8>>(s)); });
                guarded([&] { x.ll_getstring_(n, s1); });
                guarded([&] { x.ll_getsize(n, size); });
                guarded([&] { x.existid(n, flag); });
            }
        }
    }
}

void navigate(cfgxml& x, const std::string& llid) {
    // When the selection fails, the steps below go on from wherever the cursor then is.
    guarded([&] { x.ll_selectlist(llid); });
    read_values(x);
    const ll_node* cur = x.ll().this_;
    if (cur == nullptr) return;
    const ll_node* tag = cur->owner;
    std::vector<std::string> children;
    if (tag->childlayer != nullptr) {
        // childlayer points to a layer header, so the first real tag is its next. Names are copied
        // up front because the loop below moves the cursor.
        for (const ll_node* p = tag->childlayer->next; p != nullptr && children.size() < 8; p = p->next) {
            children.push_back(p->tag.str());
        }
    }
    const std::string own = tag->tag.str();
    for (const std::string& child : children) {
        int32_t count = 0;
        guarded([&] { x.ll_exist("DOWN", child, count); });
        // Takes the last child of that name. A count of 0 is possible if an earlier step left the
        // cursor elsewhere, and 1 is passed then because the index must be positive.
        guarded([&] { x.ll_selecttag("DOWN", child, count > 0 ? count : 1); });
        read_values(x);
        guarded([&] { x.ll_exist("UP", own, count); });
        guarded([&] { x.ll_selecttag("ACT", child, 1); });
        // Returns to the first tag called own in the upper layer, which need not be the starting
        // tag when siblings share its name.
        guarded([&] { x.ll_selecttag("UP", own, 1); });
    }
    int32_t flag = 0;
    guarded([&] { x.ll_down(flag); });
    guarded([&] { x.ll_up(flag); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // Options come from the first byte and the file from the rest, so an input of one byte gives
    // an empty file.
    const uint8_t options = data[0];
    // The process number keeps fuzzers running side by side from overwriting each other's file.
    const std::string path = "/dev/shm/cfgxml_fuzz_" + std::to_string(::getpid()) + ".txt";
    {
        // The inner block closes the stream, so all bytes are written out before readin_file opens
        // the path.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    std::ostringstream sink;
    console::set_out(&sink);
    {
        cfgxml x;
        // The low two bits give a format from 0 to 3 and each higher bit is one switch. Bit 64 is
        // inverted: when set, names lose case sensitivity. For example, 69 = 64 + 4 + 1 means
        // format 1, quotes removed and case ignored.
        x.setformat(options & 3);
        x.set_rmquotes((options & 4) != 0);
        x.set_rmcomma((options & 8) != 0);
        x.settransform_exm((options & 16) != 0);
        x.set_paw((options & 32) != 0);
        x.set_casesensitive((options & 64) == 0);
        x.setwrite_exm((options & 128) != 0);
        guarded([&] { x.readin_file(path, "F"); });
        // Runs even after a failed read, so a partly built tree is reported and walked too.
        guarded([&] { x.ll_report("F", cfgxml::output_unit, 1); });
        navigate(x, "F");
        // A second file into a second list keeps the first.
        guarded([&] { x.readin_file(path, "G"); });
        navigate(x, "G");
    }
    // The console must let go of sink before it is destroyed at the return.
    console::set_out(nullptr);
    return 0;
}
