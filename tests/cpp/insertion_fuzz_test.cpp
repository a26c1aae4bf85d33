// The layout of the three insertions against the procedure they stand for:
// one scan of the file's lines that copies each line and, at the first
// anchor line, does the operation's own step and adds the block. Every anchor
// of every file up to 64 lines, then random longer files, seeded and
// bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <random>
#include <vector>

#include "installer/insertion.hpp"

using installer::Insertion;
using installer::lay_out;
using installer::Piece;

namespace {

constexpr Insertion kOperations[] = {Insertion::after_line, Insertion::after_two_lines, Insertion::after_three_lines};

// The scan as the operations describe it, line by line. No value when a line
// past the end is asked for (the list index error).
std::optional<std::vector<Piece>> scan(Insertion op, std::size_t count, std::size_t anchor) {
    std::vector<Piece> out;
    bool found = false;
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back({Piece::line, i});
        if (i != anchor || found) continue;
        if (op == Insertion::after_line) {
            out.back() = {Piece::line_without_end, i};
        } else if (i + 1 < count) {
            // the two-line step takes lines[i + 1]; the three-line step
            // lines[i + 1], lines[i + 2], lines[i + 3], checking only the first
            const std::size_t taken = op == Insertion::after_two_lines ? 1 : 3;
            for (std::size_t k = 1; k <= taken; ++k) {
                if (i + k >= count) return std::nullopt;
                out.push_back({Piece::line, i + k});
            }
        }
        out.push_back({Piece::block, 0});
        found = true;
    }
    return out;
}

void expect_same(Insertion op, std::size_t count, std::size_t anchor) {
    auto laid = lay_out(op, count, anchor);
    auto scanned = scan(op, count, anchor);
    ASSERT_EQ(laid.has_value(), scanned.has_value())
        << "operation " << static_cast<int>(op) << ", " << count << " lines, anchor " << anchor;
    if (laid) {
        ASSERT_TRUE(*laid == *scanned) << "operation " << static_cast<int>(op) << ", " << count << " lines, anchor "
                                       << anchor;
    }
}

}  // namespace

TEST(InsertionFuzz, EveryAnchorOfSmallFilesLaysOutAsTheScan) {
    for (Insertion op : kOperations)
        for (std::size_t count = 1; count <= 64; ++count)
            for (std::size_t anchor = 0; anchor < count; ++anchor) expect_same(op, count, anchor);
}

TEST(InsertionFuzz, RandomLongerFilesLayOutAsTheScan) {
    std::mt19937_64 rng(20240105);
    std::uniform_int_distribution<std::size_t> lines(1, 5000);
    for (int n = 0; n < 200; ++n) {
        const std::size_t count = lines(rng);
        // anchors near either end, where the steps run out of lines, and anywhere
        std::uniform_int_distribution<std::size_t> anywhere(0, count - 1);
        const std::size_t near_end = count - 1 - std::min<std::size_t>(count - 1, rng() % 4);
        const std::size_t near_start = std::min<std::size_t>(count - 1, rng() % 4);
        for (std::size_t anchor : {anywhere(rng), near_end, near_start})
            for (Insertion op : kOperations) expect_same(op, count, anchor);
    }
}
