/*
 * Links nodes to later nodes whose boxes overlap theirs, then moves buffers of partial sums along
 * those links. The constructor finds the links once from the boxes; after that the methods work on
 * a table of buffer indexes per node and piece, with -1 for none. Buffers reach a node through
 * hand_to or pass_on and return to the free list through release, so their storage is used again.
 */
#include "shared_rows.hpp"

#include <array>
#include <map>
#include <new>

#include "table.hpp"

namespace qel1 {

shared_rows::shared_rows(const std::vector<node_boxes>& boxes) {
    const std::size_t count = boxes.size();
    const int nodes = static_cast<int>(count);
    table_detail::allocate(below_, "shared_rows_below", {{1, nodes}}, 0);
    table_detail::allocate(right_, "shared_rows_right", {{1, nodes}}, 0);
    table_detail::allocate(first_, "shared_rows_first", {{1, nodes}}, 0);
    table_detail::allocate(slot_, "shared_rows_slot", {{0, pieces - 1}, {1, nodes}}, -1);
    table_detail::allocate(rows_, "shared_rows_rows", {{0, pieces - 1}, {1, nodes}}, 0);
    try {
        link(boxes);
    } catch (const std::bad_alloc&) {
        table_detail::allocation_failed("shared_rows_index", {{1, nodes}}, 2 * sizeof(std::array<int64_t, 8>),
                                        "out of memory");
    }
}

void shared_rows::link(const std::vector<node_boxes>& boxes) {
    const std::size_t count = boxes.size();
    // The latest node seen, from the last, for each column key and for each box position.
    using key = std::array<int64_t, 7>;
    std::map<key, int32_t> next;
    std::map<std::array<int64_t, 8>, int32_t> at_position;
    // Going from the last node to the first means the maps hold only later nodes, so a link never
    // points back.
    for (std::size_t i = count; i-- > 0;) {
        const node_boxes& b = boxes[i];
        if (!b.used) continue;
        const int32_t n = static_cast<int32_t>(i + 1);
        const key k{b.xa, b.xb, b.yb - b.ya, b.ibx, b.iby, b.isx, b.isy};
        auto [it, fresh] = next.try_emplace(k, n);
        if (!fresh) {
            // The next later node with this key is the one tested. With iby = 32 and ya 10 against
            // 26, step is 16: rows 16..31 of this box are rows 0..15 of the other. A step of 32 or
            // more shares nothing.
            const int64_t step = boxes[static_cast<std::size_t>(it->second - 1)].ya - b.ya;
            if (step > 0 && step < b.iby) {
                below_[i] = it->second;
                first_[i] = static_cast<int>(step);
            }
            it->second = n;
        }
        if (b.half > 0) {
            const int64_t offset = b.xb - b.xa;
            // An equal xb - xa keeps the same pixels of A and B paired: with half = 16, a node at
            // xa = 0 finds one at xa = 16 whose xb is 16 larger too.
            const auto right = at_position.find({b.xa + b.half, b.ya, b.yb, offset, b.ibx, b.iby, b.isx, b.isy});
            if (right != at_position.end()) right_[i] = right->second;
            at_position[{b.xa, b.ya, b.yb, offset, b.ibx, b.iby, b.isx, b.isy}] = n;
        }
    }
}

int32_t shared_rows::slot(int32_t n, piece p, int& rows) const {
    rows = 0;
    if (slot_.empty()) return -1;
    const int32_t s = slot_[at(n, p)];
    if (s >= 0) rows = rows_[at(n, p)];
    return s;
}

const int64_t* shared_rows::handed(int32_t n, piece p, int& rows) const {
    const int32_t s = slot(n, p, rows);
    return s < 0 ? nullptr : buffers_[static_cast<std::size_t>(s)].data();
}

int64_t* shared_rows::hand_to(int32_t m, piece p, int rows, std::size_t size) {
    int32_t& s = slot_[at(m, p)];
    if (s < 0) {
        if (!free_.empty()) {
            s = free_.back();
            free_.pop_back();
        } else {
            s = static_cast<int32_t>(buffers_.size());
            // Growing the outer vector moves the inner ones, so pointers handed out before still
            // point at their sums.
            buffers_.emplace_back();
        }
    }
    std::vector<int64_t>& b = buffers_[static_cast<std::size_t>(s)];
    b.assign(size, 0);
    rows_[at(m, p)] = rows;
    return b.data();
}

int64_t* shared_rows::adopt(int32_t n, piece p, int& rows) {
    const int32_t s = slot(n, p, rows);
    return s < 0 ? nullptr : buffers_[static_cast<std::size_t>(s)].data();
}

int64_t* shared_rows::pass_on(int32_t n, piece p, int32_t m, piece q, int rows, std::size_t size, int& had) {
    had = 0;
    int32_t& from = slot_[at(n, p)];
    if (from < 0) return hand_to(m, q, rows, size);
    had = rows_[at(n, p)];
    int32_t& to = slot_[at(m, q)];
    if (to >= 0) free_.push_back(to);
    // Only the index moves, so no sums are copied. The buffer keeps its length; size counts only
    // on the path through hand_to.
    to = from;
    from = -1;
    rows_[at(n, p)] = 0;
    rows_[at(m, q)] = rows;
    return buffers_[static_cast<std::size_t>(to)].data();
}

void shared_rows::release(int32_t n) {
    if (slot_.empty()) return;
    for (int p = 0; p < pieces; ++p) {
        int32_t& s = slot_[at(n, static_cast<piece>(p))];
        if (s < 0) continue;
        free_.push_back(s);
        s = -1;
        rows_[at(n, static_cast<piece>(p))] = 0;
    }
}

}  // namespace qel1
