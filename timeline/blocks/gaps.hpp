// The vertical rhythm between document blocks.
#pragma once

#include <string_view>

#include "timeline/markdown/markdown.hpp"

namespace blocks {

// True when `text`, after leading white space, begins a list item: "• ", or
// one or more ASCII digits directly followed by the first ". " in it.
bool is_list_item_text(std::string_view text);

// True for a Text or LinkText block whose first section has a line height
// within 0.01 of 1.5 times its font size (how headings are set).
bool is_heading(const markdown::Block& block);

// Points of space between block `a` and the block `b` drawn after it: 18
// before a heading, 10 after a code block or table, 6 after a heading, 4
// between two list items, else 10.
float gap_after(const markdown::Block& a, const markdown::Block& b);

// A gap rounded to a multiple of 1/32 point, as drawing places it.
float rounded_gap(float gap);

}  // namespace blocks
