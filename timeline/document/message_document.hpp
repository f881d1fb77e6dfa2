// Message documents: the drawn form of one timeline message.
//
//   MessageDocument doc = build_message_document(message, options, /*highlight=*/true, std::move(reuse));
//   doc.blocks          // disclosures, text, link text, code, tables, in drawing order
//   doc.groups          // runs of parts the session view arranges together
//   auto reuse = into_reuse(std::move(old_message), std::move(doc));  // for the next build
//
// A plain (user) message becomes one 14-pt text block. A document message
// becomes, part by part: markdown blocks for text, one disclosure per
// reasoning part and tool call, and a plain text for parts the timeline
// cannot show. Parts that show nothing leave a break (a selection barrier).
// When the message changed, the remains of its previous document are handed
// back in: unchanged parts keep their blocks, presentations and size caches,
// a grown text re-parses only from its last restart point, a grown reasoning
// part hands its old presentation on, and unchanged runs of edits keep their
// combined presentation.
//
// Nothing here fails on input. Building reads the calling thread's palette;
// the UI thread builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "timeline/markdown/markdown.hpp"
#include "timeline/document/timeline_message.hpp"
#include "timeline/policy/timeline_part.hpp"

namespace document {

using markdown::Block;
using markdown::BlockSize;
using markdown::RestartPoint;
using DocumentOptions = policy::PresentationOptions;
using PresentationPtr = std::shared_ptr<const presentation::ToolPresentation>;

// A combined presentation standing in for the disclosure blocks
// [first_block, end_block) of a group.
struct GroupPresentation {
  PresentationPtr presentation;
  std::size_t presentation_heap = 0;  // record size plus owned bytes, at build
  std::size_t first_block = 0;
  std::size_t end_block = 0;
};

// A run of consecutive parts sharing a group key ("part", "context", "read"
// or "file"), with the blocks they produced.
struct BlockGroup {
  std::vector<std::size_t> part_indices;  // ascending
  std::vector<GroupPresentation> presentations;
  std::string kind;
  std::size_t first_block = 0;
  std::size_t end_block = 0;
};

// What one part produced: blocks [first_block, end_block), and for a text
// part the restart points of its markdown.
struct PartSpan {
  std::vector<RestartPoint> restart_points;
  std::size_t first_block = 0;
  std::size_t end_block = 0;
  friend bool operator==(const PartSpan&, const PartSpan&) = default;
};

struct MessageDocument {
  std::string id;
  std::vector<Block> blocks;
  std::vector<BlockGroup> groups;  // empty for plain messages and under preset 6
  std::vector<bool> selectable;    // one per block: set for the blocks of text
  std::vector<std::size_t> breaks; // block indices where a part showed nothing
  std::vector<PartSpan> part_spans;  // one per part; empty for plain messages
  std::vector<BlockSize> block_sizes;  // one per block; the drawing writes them
  std::uint64_t generation = 0;  // the timeline's pass stamp; 0 when built
  std::uint64_t heap_bytes = 0;  // measured heap size, written by the host; 0 when built

  // Estimated bytes the document owns (blocks, side tables, presentations);
  // the id is not counted.
  std::size_t heap_size() const;
};

// A retired group presentation and the parts it covered.
struct ReusedGroupPresentation {
  std::vector<std::size_t> part_indices;
  PresentationPtr presentation;
  std::size_t presentation_heap = 0;
};

// The reusable remains of a retired document. Lives for one build.
struct DocumentReuse {
  std::vector<policy::TimelinePart> old_parts;
  std::vector<Block> blocks;  // the retired document's blocks
  std::vector<bool> taken;    // one per block: already taken by this build
  std::vector<BlockSize> block_sizes;
  std::vector<PartSpan> part_spans;
  std::vector<ReusedGroupPresentation> group_presentations;
};

MessageDocument build_message_document(const TimelineMessage& message, const DocumentOptions& options,
                                       bool highlight_code, std::optional<DocumentReuse> reuse);

// None for a plain message. Consumes both.
std::optional<DocumentReuse> into_reuse(TimelineMessage message, MessageDocument document);

// How many presentations the builders made in this thread (tests count
// rebuilds with it).
std::uint64_t presentations_built();

}  // namespace document
