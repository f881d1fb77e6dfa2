// The document layer's side of the presentation builders: each presentation
// is built here, shared read-only with the block that shows it, and its heap
// size taken once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "timeline/document/message_document.hpp"

namespace document {

struct PresentationBox {
  PresentationPtr presentation;
  std::size_t heap = 0;  // the record's size plus what it owns
};

// The group key a part is shown under under a display preset other than 6,
// or none when the part is not shown.
std::optional<std::string_view> group_key(const policy::TimelinePart& part, policy::DisplayPreset preset);

PresentationBox build_reasoning(std::size_t index, const policy::TimelinePart::Reasoning& reasoning,
                                const policy::TimelinePart& part, PresentationPtr previous,
                                const DocumentOptions& options, const markdown::MarkdownColors& colors);

// `call_options` are the options with the group flag the part's key asks for;
// the display policy reads `options`.
PresentationBox build_tool_call(const policy::TimelinePart::Tool& tool, const policy::TimelinePart& part,
                                const DocumentOptions& call_options, const DocumentOptions& options,
                                const markdown::MarkdownColors& colors);

PresentationBox build_tool_group(std::span<const policy::TimelinePart::Tool* const> calls,
                                 const DocumentOptions& options, const markdown::MarkdownColors& colors);

// Two presentations show the same (their cells, which fill on first draw,
// are not compared).
bool same_presentation(const presentation::ToolPresentation& a, const presentation::ToolPresentation& b);

}  // namespace document
