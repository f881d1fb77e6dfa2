// The presentation record itself: defaults and copies.
#include <gtest/gtest.h>

#include "timeline/presentation/model/presentation.hpp"

namespace presentation {
namespace {

// Builders and tests set only what differs from this start. Both cells must begin empty, since a
// filled one would be returned without looking at the text.
TEST(presentation_record, DefaultsAreTheCommonStart) {
  const ToolPresentation p;
  EXPECT_EQ(p.part_type, "tool");
  EXPECT_EQ(p.kind, "generic");
  EXPECT_TRUE(p.read_target.is_none());
  EXPECT_FALSE(p.body_blocks.filled());
  EXPECT_FALSE(p.output_line_count.filled());
  EXPECT_FALSE(p.initially_open || p.has_details || p.is_group || p.hidden);
}

TEST(presentation_record, CopiesOwnTheirCells) {
  ToolPresentation a;
  a.output_line_count.get_or_init([] { return std::uint64_t{3}; });
  ToolPresentation b = a;
  ASSERT_TRUE(b.output_line_count.filled());
  EXPECT_EQ(*b.output_line_count.get(), 3u);
  // The copy carries the value over but keeps it in storage of its own, so neither presentation
  // depends on the lifetime of the other.
  EXPECT_NE(a.output_line_count.get(), b.output_line_count.get());
}

TEST(presentation_record, ReadTargets) {
  EXPECT_EQ(ReadTarget::file("a.txt").state, ReadTarget::State::File);
  const ReadTarget at = ReadTarget::at_line("a.txt", 40);
  EXPECT_EQ(at.state, ReadTarget::State::Line);
  EXPECT_EQ(at.line, 40u);
  // Equality takes in more than the path: a target at a line differs from one for the whole file.
  EXPECT_NE(at, ReadTarget::file("a.txt"));
}

}  // namespace
}  // namespace presentation
