// Sums of products over the rows two nodes of one column share. Nodes whose boxes have the same
// sizes, the same first columns in A and B, and the same row offset of B against A pair the same
// pixels in the rows of A they have in common; integer sums are exact in any order, so those rows
// are summed once, by the upper node, and handed to the node below.
#pragma once

#include <cstdint>
#include <vector>

// Where the boxes of a node start: interrogation box (xa, ya) in A, search box (xb, yb) in B,
// with the box sizes; `used` is false for a node that is not correlated directly.
struct node_boxes {
    int64_t xa = 0, ya = 0, xb = 0, yb = 0;
    int ibx = 0, iby = 0, isx = 0, isy = 0;
    bool used = false;
};

class shared_rows {
public:
    shared_rows() = default;
    // boxes[n - 1] for nodes n = 1..N.
    explicit shared_rows(const std::vector<node_boxes>& boxes);

    // The node below n sharing rows with it (0 if none) and the first row of n's box it shares.
    int32_t below(int32_t n) const { return below_.empty() ? 0 : below_[static_cast<std::size_t>(n - 1)]; }
    int first_shared(int32_t n) const { return first_[static_cast<std::size_t>(n - 1)]; }

    // Sums handed to node n over its top rows, and how many rows they cover (nullptr, 0 if none).
    const int64_t* handed(int32_t n, int& rows) const;
    // A zeroed buffer of `size` sums for node m's top `rows` rows, replacing any it had.
    int64_t* hand_to(int32_t m, int rows, std::size_t size);
    // Node n is done: its buffer is free again.
    void release(int32_t n);

private:
    std::vector<int32_t> below_;  // per node
    std::vector<int> first_;      // per node: first shared row of its box
    std::vector<int32_t> slot_;   // per node: buffer handed to it, -1 if none
    std::vector<int> rows_;       // per node: rows of that buffer
    std::vector<std::vector<int64_t>> buffers_;
    std::vector<int32_t> free_;
};
