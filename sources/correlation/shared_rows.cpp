/*
 * Links nodes whose boxes match in columns, sizes and row offset, and keeps a pool of sum buffers
 * passed along those links. The constructor fixes the links; hand_to then gives a node a buffer,
 * handed looks it up, and release puts its index on the free list. Nodes count from 1, the arrays
 * from 0.
 */
#include "shared_rows.hpp"

#include <array>
#include <map>

shared_rows::shared_rows(const std::vector<node_boxes>& boxes) {
    const std::size_t count = boxes.size();
    below_.assign(count, 0);
    first_.assign(count, 0);
    slot_.assign(count, -1);
    rows_.assign(count, 0);
    // The latest node seen, from the last, for each column key.
    using key = std::array<int64_t, 7>;
    std::map<key, int32_t> next;
    // Going backwards, the map holds the next higher-numbered used node with the same key.
    for (std::size_t i = count; i-- > 0;) {
        const node_boxes& b = boxes[i];
        if (!b.used) continue;
        const key k{b.xa, b.xb, b.yb - b.ya, b.ibx, b.iby, b.isx, b.isy};
        auto [at, fresh] = next.try_emplace(k, static_cast<int32_t>(i + 1));
        if (!fresh) {
            const int64_t step = boxes[static_cast<std::size_t>(at->second - 1)].ya - b.ya;
            // With iby 32, ya 10 and then 26 give step 16, so rows 16 to 31 are shared; a step of
            // 32 leaves none.
            if (step > 0 && step < b.iby) {
                below_[i] = at->second;
                first_[i] = static_cast<int>(step);
            }
            at->second = static_cast<int32_t>(i + 1);
        }
    }
}

const int64_t* shared_rows::handed(int32_t n, int& rows) const {
    rows = 0;
    if (slot_.empty()) return nullptr;
    const int32_t s = slot_[static_cast<std::size_t>(n - 1)];
    if (s < 0) return nullptr;
    rows = rows_[static_cast<std::size_t>(n - 1)];
    return buffers_[static_cast<std::size_t>(s)].data();
}

int64_t* shared_rows::hand_to(int32_t m, int rows, std::size_t size) {
    release(m);
    int32_t s = 0;
    if (!free_.empty()) {
        s = free_.back();
        free_.pop_back();
    } else {
        s = static_cast<int32_t>(buffers_.size());
        // Growing the pool moves the inner vectors but not their elements, so pointers given out
        // for other nodes stay valid.
        buffers_.emplace_back();
    }
    std::vector<int64_t>& b = buffers_[static_cast<std::size_t>(s)];
    b.assign(size, 0);
    slot_[static_cast<std::size_t>(m - 1)] = s;
    rows_[static_cast<std::size_t>(m - 1)] = rows;
    return b.data();
}

void shared_rows::release(int32_t n) {
    if (slot_.empty()) return;
    int32_t& s = slot_[static_cast<std::size_t>(n - 1)];
    if (s < 0) return;
    free_.push_back(s);
    s = -1;
    rows_[static_cast<std::size_t>(n - 1)] = 0;
}
