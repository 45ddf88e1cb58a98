// Sums of products that overlapping nodes share. Nodes whose boxes have the same sizes, the same
// first columns in A and B, and the same row offset of B against A pair the same pixels in the
// rows of A they have in common; integer sums are exact in any order, so those rows are summed
// once, by the upper node, and handed to the node below. Likewise a half box shared with the node
// to the right.
#pragma once

#include <cstdint>
#include <vector>

namespace qel1 {

// Where the boxes of a node start: interrogation box (xa, ya) in A, search box (xb, yb) in B,
// with the box sizes, and the width of a half box where the box is taken in halves (else 0);
// `used` is false for a node that is not correlated directly.
struct node_boxes {
    int64_t xa = 0, ya = 0, xb = 0, yb = 0;
    int ibx = 0, iby = 0, isx = 0, isy = 0;
    int half = 0;
    bool used = false;
};

// Sums handed on are the pieces of a node's box: its whole rows, or with boxes taken in halves
// (direct_plan.hpp) the rows of each half and of the column beyond the box, and the whole
// right half, which is the left half of the node to the right.
class shared_rows {
public:
    enum piece { whole = 0, left_half = 0, right_half = 1, from_left = 2, beyond = 3 };

    shared_rows() = default;
    // boxes[n - 1] for nodes n = 1..N. The node to the right of n is the later node whose boxes
    // start half a box to the right, with the same sizes and rows.
    explicit shared_rows(const std::vector<node_boxes>& boxes);

    // The node below n sharing rows with it (0 if none) and the first row of n's box it shares.
    int32_t below(int32_t n) const { return below_.empty() ? 0 : below_[static_cast<std::size_t>(n - 1)]; }
    int first_shared(int32_t n) const { return first_[static_cast<std::size_t>(n - 1)]; }
    // The node to the right of n (0 if none).
    int32_t right(int32_t n) const { return right_.empty() ? 0 : right_[static_cast<std::size_t>(n - 1)]; }

    // Sums of a piece handed to node n over its top rows, and how many rows they cover (nullptr,
    // 0 if none).
    const int64_t* handed(int32_t n, piece p, int& rows) const;
    // A zeroed buffer of `size` sums of node m's piece over its top `rows` rows, replacing any it had.
    int64_t* hand_to(int32_t m, piece p, int rows, std::size_t size);
    // The sums of a piece handed to node n, to be added to in place, and the rows they cover
    // (nullptr, 0 if none); the buffer stays node n's.
    int64_t* adopt(int32_t n, piece p, int& rows);
    // Node n's buffer of piece p, covering `had` rows, becomes node m's piece q over its top `rows`
    // rows, its caller adding the rows it lacks in place; where n has none, a zeroed buffer of
    // `size` sums, had = 0.
    int64_t* pass_on(int32_t n, piece p, int32_t m, piece q, int rows, std::size_t size, int& had);
    // Node n is done: its buffers are free again.
    void release(int32_t n);

private:
    static constexpr int pieces = 4;
    // Finds the node below and the node to the right of every node.
    void link(const std::vector<node_boxes>& boxes);
    std::size_t at(int32_t n, piece p) const { return static_cast<std::size_t>(n - 1) * pieces + p; }
    // The buffer handed to node n for piece p (-1 if none), and its rows.
    int32_t slot(int32_t n, piece p, int& rows) const;
    std::vector<int32_t> below_, right_;  // per node
    std::vector<int> first_;              // per node: first shared row of its box
    std::vector<int32_t> slot_;           // per node and piece: buffer handed to it, -1 if none
    std::vector<int> rows_;               // per node and piece: rows of that buffer
    std::vector<std::vector<int64_t>> buffers_;
    std::vector<int32_t> free_;
};

}  // namespace qel1
