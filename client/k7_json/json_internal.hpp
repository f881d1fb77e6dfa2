// k7_json internals: the node layout and the per-document arena. Only the
// k7_json sources include this file; everyone else reads through JsonRef.
//
// Layout: a document is one `Document` (owned through a shared_ptr by every
// JsonValue of it) holding an arena of plain blocks. Nodes and members are
// trivially copyable and destructible, so freeing a document is freeing its
// blocks: no walk, no recursion. Array elements (Node[]) and object members
// (Member[]) are contiguous, which is what the iterators of json.hpp step
// through. Texts and keys are stored in the arena as well (not
// NUL-terminated; an empty text may have a null pointer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "client/k7_json/json.hpp"

namespace k7_json::detail {

struct Node {
  Kind kind = Kind::Null;
  NumberForm form = NumberForm::Unsigned;  // numbers only
  std::uint8_t flags = 0;                  // kValidUtf8 for texts
  std::uint32_t len = 0;                   // text bytes, elements or members
  union {
    bool b;
    std::uint64_t u;
    std::int64_t i;
    double d;
    const char* str;
    const Node* elems;
    const Member* members;
    std::uint64_t bits = 0;
  };
};
static_assert(sizeof(Node) == 16);

struct Member {
  const char* key = nullptr;
  std::uint32_t key_len = 0;
  std::uint8_t key_flags = 0;  // kValidUtf8
  Node value;
};

// The text is known to be valid UTF-8 (every text the reader stores; builder
// texts that passed is_valid_utf8), so the writer need not check it again.
inline constexpr std::uint8_t kValidUtf8 = 1;
static_assert(sizeof(Member) == 32);

// Texts, element and member counts are held in 32 bits: every document is
// smaller than 4 GiB (the reader refuses larger inputs whatever its limit).
inline constexpr std::size_t kMaxDocumentBytes = 0xFFFFFFFFu;

// Bump allocator over malloc'd blocks; never frees single allocations.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  // `bytes` bytes aligned to 8, uninitialised. Throws std::bad_alloc.
  void* allocate(std::size_t bytes);
  // A block of its own (for example the text buffer of a parse).
  char* allocate_block(std::size_t bytes);
  // Size of the next block the bump allocator takes when it runs out.
  void set_block_size(std::size_t bytes) { next_block_ = bytes; }

  template <class T>
  T* allocate_array(std::size_t n) {
    return static_cast<T*>(allocate(n * sizeof(T)));
  }

 private:
  struct BlockHeader {
    BlockHeader* next;
    std::size_t pad;  // keeps the payload 16-byte aligned
  };
  char* new_block(std::size_t payload);

  BlockHeader* blocks_ = nullptr;
  char* cur_ = nullptr;
  char* end_ = nullptr;
  std::size_t next_block_ = 1024;
};

// One immutable document. `keep_alive` holds the documents whose nodes this
// one points into (a builder's array or object made of handles of other
// documents). Releasing them is iterative (see ~Document), so a chain of a
// million nested builder documents is freed without deep recursion.
struct Document {
  Arena arena;
  Node root;
  std::vector<std::shared_ptr<const void>> keep_alive;

  Document() = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document();
};

}  // namespace k7_json::detail
