// Where an inserted block lands among a file's lines, without the
// interpreter: given how many lines the file has and which line holds the
// anchor, the order in which lines and the block are written back.
//
// Finding the anchor line and handling the lines' text stay with the caller
// (the substring test, line ends and the file itself are the interpreter's);
// this is only the index arithmetic of the three insertion operations.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace installer {

enum class Insertion {
    after_line,         // the block right after the anchor text, its line end dropped
    after_two_lines,    // the line after the anchor line, then the block
    after_three_lines,  // the three lines after the anchor line, then the block
};

struct Piece {
    enum Kind {
        line,              // the line at `index`, as read
        line_without_end,  // the line at `index` without its final line end
        block,             // the inserted block (`index` unused)
    };
    Kind kind;
    std::size_t index;

    bool operator==(const Piece& other) const { return kind == other.kind && (kind == block || index == other.index); }
};

// The pieces to write for a file of `count` lines whose first anchor line is
// `anchor` (anchor < count). No value when the operation needs a line past
// the end: after_three_lines with only one or two lines after the anchor. The
// lines placed before the block are written again after it, where the scan of
// the file reaches them.
inline std::optional<std::vector<Piece>> lay_out(Insertion op, std::size_t count, std::size_t anchor) {
    std::vector<Piece> out;
    out.reserve(count + 4);
    for (std::size_t i = 0; i < anchor; ++i) out.push_back({Piece::line, i});

    if (op == Insertion::after_line) {
        out.push_back({Piece::line_without_end, anchor});
    } else {
        out.push_back({Piece::line, anchor});
        const std::size_t repeated = op == Insertion::after_two_lines ? 1 : 3;
        // Only the first of the repeated lines is checked for; a missing
        // second or third one is an index error, not a shorter repeat.
        if (anchor + 1 < count) {
            for (std::size_t k = 1; k <= repeated; ++k) {
                if (anchor + k >= count) return std::nullopt;
                out.push_back({Piece::line, anchor + k});
            }
        }
    }

    out.push_back({Piece::block, 0});
    for (std::size_t i = anchor + 1; i < count; ++i) out.push_back({Piece::line, i});
    return out;
}

}  // namespace installer
