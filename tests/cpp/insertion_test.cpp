// Where the installer's three insertions put the block: every layout of the
// page's lines around the anchor line, as lines, a line without its line end
// and the block, and the cases with no layout (the interpreter's IndexError).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/insertion.hpp"

using installer::Insertion;
using installer::lay_out;
using installer::Piece;

namespace {

// Renders a layout as text: "L3" for line 3, "S3" for line 3 without its
// line end, "B" for the block; "index error" when there is no layout.
std::string render(Insertion op, std::size_t count, std::size_t anchor) {
    auto pieces = lay_out(op, count, anchor);
    if (!pieces) return "index error";
    std::string out;
    for (const Piece& p : *pieces) {
        if (!out.empty()) out += ' ';
        if (p.kind == Piece::block)
            out += 'B';
        else
            out += (p.kind == Piece::line ? "L" : "S") + std::to_string(p.index);
    }
    return out;
}

}  // namespace

TEST(Insertion, LaysOutEveryCaseOfTheThreeOperations) {
    struct Case {
        Insertion op;
        std::size_t count, anchor;
        const char* expected;
    } cases[] = {
        // the block right after the anchor text, wherever the anchor is
        {Insertion::after_line, 2, 0, "S0 B L1"},
        {Insertion::after_line, 4, 2, "L0 L1 S2 B L3"},
        {Insertion::after_line, 1, 0, "S0 B"},
        // the next line, the block, then that line again where the scan reaches it
        {Insertion::after_two_lines, 3, 0, "L0 L1 B L1 L2"},
        {Insertion::after_two_lines, 4, 1, "L0 L1 L2 B L2 L3"},
        {Insertion::after_two_lines, 2, 1, "L0 L1 B"},
        {Insertion::after_two_lines, 1, 0, "L0 B"},
        // three lines repeated; the last line as anchor takes the block alone
        {Insertion::after_three_lines, 5, 0, "L0 L1 L2 L3 B L1 L2 L3 L4"},
        {Insertion::after_three_lines, 4, 0, "L0 L1 L2 L3 B L1 L2 L3"},
        {Insertion::after_three_lines, 6, 1, "L0 L1 L2 L3 L4 B L2 L3 L4 L5"},
        {Insertion::after_three_lines, 3, 2, "L0 L1 L2 B"},
        // one or two lines after the anchor: only the first index is checked
        {Insertion::after_three_lines, 3, 0, "index error"},
        {Insertion::after_three_lines, 2, 0, "index error"},
        {Insertion::after_three_lines, 5, 3, "index error"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(render(c.op, c.count, c.anchor), c.expected)
            << "operation " << static_cast<int>(c.op) << ", " << c.count << " lines, anchor " << c.anchor;
}

TEST(Insertion, EveryLineIsWrittenAndTheBlockOnce) {
    // For every operation and anchor with a layout: the block appears once,
    // and every line of the file is written at least once, in file order once
    // the repeated lines are set aside.
    for (Insertion op : {Insertion::after_line, Insertion::after_two_lines, Insertion::after_three_lines}) {
        for (std::size_t count = 1; count <= 8; ++count) {
            for (std::size_t anchor = 0; anchor < count; ++anchor) {
                auto pieces = lay_out(op, count, anchor);
                if (!pieces) continue;
                std::size_t blocks = 0;
                std::vector<std::size_t> after_block;
                std::vector<bool> seen(count, false);
                for (const Piece& p : *pieces) {
                    if (p.kind == Piece::block) {
                        ++blocks;
                        continue;
                    }
                    seen[p.index] = true;
                    if (blocks) after_block.push_back(p.index);
                }
                EXPECT_EQ(blocks, 1u);
                for (std::size_t i = 0; i < count; ++i) EXPECT_TRUE(seen[i]) << "line " << i;
                // after the block the scan resumes at the line after the anchor
                std::vector<std::size_t> rest;
                for (std::size_t i = anchor + 1; i < count; ++i) rest.push_back(i);
                EXPECT_EQ(after_block, rest);
            }
        }
    }
}
