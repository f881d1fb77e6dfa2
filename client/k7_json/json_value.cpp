// JsonRef accessors, JsonValue builders, structural equality, the arena.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "client/k7_json/json.hpp"
#include "client/k7_json/json_internal.hpp"

namespace k7_json {
namespace detail {

// ---------------------------------------------------------------------------
// Arena

Arena::~Arena() {
  // The next pointer sits inside the block being freed, so it is read before free. Only raw memory
  // is released here: no destructor runs for nodes or members placed in the arena.
  BlockHeader* b = blocks_;
  while (b) {
    BlockHeader* next = b->next;
    std::free(b);
    b = next;
  }
}

// The caller's bytes start right behind the header in the same malloc, so one free returns both.
// Linking the block at the head of blocks_ is what makes the destructor find it. A failed malloc
// throws before the list is touched.
char* Arena::new_block(std::size_t payload) {
  void* raw = std::malloc(sizeof(BlockHeader) + payload);
  if (!raw) throw std::bad_alloc();
  auto* h = static_cast<BlockHeader*>(raw);
  h->next = blocks_;
  blocks_ = h;
  return reinterpret_cast<char*>(h + 1);
}

// Hands out a block of its own and leaves cur_ and end_ alone, so small allocations continue in
// the block they were using. Zero bytes are raised to one, which still gives the caller a payload
// address.
char* Arena::allocate_block(std::size_t bytes) { return new_block(bytes == 0 ? 1 : bytes); }

// Bump allocation. Sizes are rounded up to a multiple of 8 (20 becomes 24), which keeps cur_ on
// the same 8-byte step for the next caller. There is no way to give back a single allocation;
// memory returns when the arena dies.
void* Arena::allocate(std::size_t bytes) {
  bytes = (bytes + 7) & ~std::size_t{7};
  if (static_cast<std::size_t>(end_ - cur_) < bytes) {
    // Returning early keeps the rest of the current block in use. Starting a new shared block for
    // a large request would throw that rest away and use up more than half of the new one.
    if (bytes > next_block_ / 2) return new_block(bytes);  // big arrays: own block
    cur_ = new_block(next_block_);
    end_ = cur_ + next_block_;
    // Doubling keeps the number of mallocs low for big documents; growth stops once the size has
    // reached 1 MiB.
    if (next_block_ < (std::size_t{1} << 20)) next_block_ *= 2;
  }
  void* p = cur_;
  cur_ += bytes;
  return p;
}

// ---------------------------------------------------------------------------
// Document

Document::~Document() {
  // Documents that keep nothing, such as parsed texts and scalars, need no draining.
  if (keep_alive.empty()) return;
  // Releasing a kept document may release the documents it keeps, and so on:
  // the outermost release on this thread drains them in a loop instead of
  // nesting destructor calls.
  thread_local std::vector<std::shared_ptr<const void>>* draining = nullptr;
  // A non-null pointer means this destructor was called from the loop below, further up the same
  // stack. Handing the owners to that loop keeps the recursion flat: in a chain where A keeps B
  // and B keeps C, C is released by A's loop after B's destructor has returned.
  if (draining) {
    for (auto& k : keep_alive) draining->push_back(std::move(k));
    keep_alive.clear();
    return;
  }
  std::vector<std::shared_ptr<const void>> list = std::move(keep_alive);
  draining = &list;
  while (!list.empty()) {
    // The owner leaves the list before it is released, because the release may run another
    // Document destructor that appends to this same list and reallocates it.
    std::shared_ptr<const void> p = std::move(list.back());
    list.pop_back();
    p.reset();
  }
  // The list is a local, so the pointer must be cleared before it goes out of scope; the next
  // outermost release on this thread then starts its own.
  draining = nullptr;
}

namespace {

// Shared static nodes. They belong to no document, so values that point at them need no owner.
const Node kNullNode{};
const Node kFalseNode = [] {
  Node n;
  n.kind = Kind::Bool;
  n.b = false;
  return n;
}();
const Node kTrueNode = [] {
  Node n;
  n.kind = Kind::Bool;
  n.b = true;
  return n;
}();

}  // namespace
}  // namespace detail

using detail::Member;
using detail::Node;

// ---------------------------------------------------------------------------
// JsonRef

Kind JsonRef::kind() const { return node_ ? node_->kind : Kind::Null; }

std::optional<bool> JsonRef::as_bool() const {
  if (!node_ || node_->kind != Kind::Bool) return std::nullopt;
  return node_->b;
}

std::optional<NumberForm> JsonRef::number_form() const {
  if (!node_ || node_->kind != Kind::Number) return std::nullopt;
  return node_->form;
}

std::optional<std::uint64_t> JsonRef::as_unsigned() const {
  if (!node_ || node_->kind != Kind::Number || node_->form != NumberForm::Unsigned) return std::nullopt;
  return node_->u;
}

std::optional<std::int64_t> JsonRef::as_negative() const {
  if (!node_ || node_->kind != Kind::Number || node_->form != NumberForm::Negative) return std::nullopt;
  return node_->i;
}

// Accepts all three number forms, unlike as_unsigned and as_negative. Integers beyond 2^53 may be
// rounded: 9007199254740993 comes back as 9007199254740992.
std::optional<double> JsonRef::as_double() const {
  if (!node_ || node_->kind != Kind::Number) return std::nullopt;
  switch (node_->form) {
    case NumberForm::Unsigned: return static_cast<double>(node_->u);
    case NumberForm::Negative: return static_cast<double>(node_->i);
    case NumberForm::Double: return node_->d;
  }
  return std::nullopt;
}

// The view points into the document's memory and is valid only as long as that is. An empty string
// has a null pointer with length 0, which string_view allows. The UTF-8 flag is not consulted.
std::optional<std::string_view> JsonRef::as_string() const {
  if (!node_ || node_->kind != Kind::String) return std::nullopt;
  return std::string_view(node_->str, node_->len);
}

// Strings also use len, for their bytes, but report 0 here.
std::size_t JsonRef::size() const {
  if (!node_ || (node_->kind != Kind::Array && node_->kind != Kind::Object)) return 0;
  return node_->len;
}

JsonRef JsonRef::at(std::size_t i) const {
  if (!node_ || node_->kind != Kind::Array || i >= node_->len) return JsonRef();
  return JsonRef(node_->elems + i);
}

// Linear scan from the back, so the last of several equal keys wins: in {"a":1,"a":2}, "a" gives
// 2. nullopt means the key is absent or this is no object; a key whose value is null still gives a
// JsonRef.
std::optional<JsonRef> JsonRef::find(std::string_view key) const {
  if (!node_ || node_->kind != Kind::Object) return std::nullopt;
  const Member* m = node_->members;
  for (std::size_t i = node_->len; i-- > 0;) {
    // The empty-key test keeps memcmp away from pointers that may be null.
    if (m[i].key_len == key.size() && (key.empty() || std::memcmp(m[i].key, key.data(), key.size()) == 0))
      return JsonRef(&m[i].value);
  }
  return std::nullopt;
}

// Merges a missing key with a null value; callers that must tell them apart use find.
JsonRef JsonRef::get(std::string_view key) const {
  auto r = find(key);
  return r ? *r : JsonRef();
}

JsonRef::ElementRange JsonRef::elements() const {
  if (!node_ || node_->kind != Kind::Array) return {};
  return {ElementIterator(node_->elems), ElementIterator(node_->elems + node_->len)};
}

// Walks members in stored order and shows every duplicate key, whereas find shows only the last.
JsonRef::MemberRange JsonRef::members() const {
  if (!node_ || node_->kind != Kind::Object) return {};
  return {MemberIterator(node_->members), MemberIterator(node_->members + node_->len)};
}

JsonRef JsonMember::value() const { return JsonRef(&raw->value); }

JsonRef::ElementIterator& JsonRef::ElementIterator::operator++() {
  ++p_;
  return *this;
}

JsonMember JsonRef::MemberIterator::operator*() const {
  return JsonMember{std::string_view(p_->key, p_->key_len), p_};
}

JsonRef::MemberIterator& JsonRef::MemberIterator::operator++() {
  ++p_;
  return *this;
}

// Iterative: a work list of node pairs still to compare.
bool operator==(JsonRef a, JsonRef b) {
  // A reference without a node is compared as JSON null.
  const Node* x0 = a.raw() ? a.raw() : &detail::kNullNode;
  const Node* y0 = b.raw() ? b.raw() : &detail::kNullNode;
  std::vector<std::pair<const Node*, const Node*>> work;
  work.emplace_back(x0, y0);
  while (!work.empty()) {
    auto [x, y] = work.back();
    work.pop_back();
    // The same node on both sides needs no descent, which makes comparing shared parts cheap.
    if (x == y) continue;
    if (x->kind != y->kind) return false;
    switch (x->kind) {
      case Kind::Null: break;
      case Kind::Bool:
        if (x->b != y->b) return false;
        break;
      case Kind::Number:
        // The form is part of the value: 1 (Unsigned) and 1.0 (Double) are not equal.
        if (x->form != y->form) return false;
        if (x->form == NumberForm::Double) {
          // Doubles are compared by their bits, so -0.0 differs from 0.0 and a NaN equals a NaN
          // with the same bits.
          std::uint64_t bx, by;
          std::memcpy(&bx, &x->d, 8);
          std::memcpy(&by, &y->d, 8);
          if (bx != by) return false;
        } else if (x->u != y->u) {
          return false;
        }
        break;
      case Kind::String:
        if (x->len != y->len || (x->len && std::memcmp(x->str, y->str, x->len) != 0)) return false;
        break;
      case Kind::Array:
        if (x->len != y->len) return false;
        // Builders copy a child's node but not what it points to, so two distinct nodes may share
        // one element array.
        if (x->elems == y->elems) break;
        // Pushed in reverse so that the first element is popped, and compared, first.
        for (std::size_t i = x->len; i-- > 0;) work.emplace_back(x->elems + i, y->elems + i);
        break;
      case Kind::Object:
        if (x->len != y->len) return false;
        if (x->members == y->members) break;
        // Members are matched by position, so {"a":1,"b":2} and {"b":2,"a":1} differ. All keys are
        // checked before any value is queued, so a key mismatch ends the comparison early.
        for (std::size_t i = 0; i < x->len; ++i) {
          const Member& mx = x->members[i];
          const Member& my = y->members[i];
          if (mx.key_len != my.key_len || (mx.key_len && std::memcmp(mx.key, my.key, mx.key_len) != 0))
            return false;
        }
        for (std::size_t i = x->len; i-- > 0;) work.emplace_back(&x->members[i].value, &y->members[i].value);
        break;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// JsonValue

JsonValue::JsonValue() : JsonRef(&detail::kNullNode) {}

// Shares the owner's document, so the part stays alive after the owner value is gone. The part
// must therefore come from that owner's data. An empty part becomes the static null and keeps
// nothing alive.
JsonValue::JsonValue(const JsonValue& owner, JsonRef part)
    : JsonRef(part.raw() ? part.raw() : &detail::kNullNode), owner_(part.raw() ? owner.owner_ : nullptr) {}

namespace {

// A fresh document holding one scalar root.
JsonValue scalar_document(const Node& n) {
  // The root address is taken before doc is moved away. The shared_ptr to void still destroys a
  // Document, because its deleter was fixed when it was made.
  auto doc = std::make_shared<detail::Document>();
  doc->root = n;
  const Node* root = &doc->root;
  return JsonValue(std::shared_ptr<const void>(std::move(doc)), root);
}

// The owners of the values a builder used, sorted and without duplicates.
void keep_all(detail::Document& doc, std::vector<std::shared_ptr<const void>> owners) {
  // An array of 1000 values from one parsed page would otherwise hold 1000 references to the same
  // document; after sorting by address, equal owners are neighbours and one remains. std::less
  // gives a total order even for unrelated pointers.
  std::sort(owners.begin(), owners.end(),
            [](const auto& a, const auto& b) { return std::less<const void*>()(a.get(), b.get()); });
  owners.erase(std::unique(owners.begin(), owners.end(),
                           [](const auto& a, const auto& b) { return a.get() == b.get(); }),
               owners.end());
  doc.keep_alive = std::move(owners);
}

const Node& node_of(const JsonValue& v) { return v.raw() ? *v.raw() : detail::kNullNode; }

}  // namespace

JsonValue JsonValue::null() { return JsonValue(); }

// Allocates nothing: the value points at a static node and has an empty owner.
JsonValue JsonValue::of_bool(bool b) {
  return JsonValue(std::shared_ptr<const void>(), b ? &detail::kTrueNode : &detail::kFalseNode);
}

JsonValue JsonValue::of_unsigned(std::uint64_t v) {
  Node n;
  n.kind = Kind::Number;
  n.form = NumberForm::Unsigned;
  n.u = v;
  return scalar_document(n);
}

JsonValue JsonValue::of_int(std::int64_t v) {
  // Keeps the rule that Negative holds only values below zero, as the reader does. Without it
  // of_int(5) would not equal of_unsigned(5).
  if (v >= 0) return of_unsigned(static_cast<std::uint64_t>(v));
  Node n;
  n.kind = Kind::Number;
  n.form = NumberForm::Negative;
  n.i = v;
  return scalar_document(n);
}

JsonValue JsonValue::of_double(double v) {
  Node n;
  n.kind = Kind::Number;
  // The form stays Double even for whole numbers, so of_double(1) and of_unsigned(1) compare
  // unequal.
  n.form = NumberForm::Double;
  n.d = v;
  return scalar_document(n);
}

JsonValue JsonValue::of_string(std::string_view text) {
  // Checked before the size is narrowed to the 32-bit len.
  if (text.size() > detail::kMaxDocumentBytes) throw std::length_error("k7_json: text too long");
  auto doc = std::make_shared<detail::Document>();
  Node n;
  n.kind = Kind::String;
  // Invalid UTF-8 is accepted and kept byte for byte; only the flag records the difference.
  n.flags = is_valid_utf8(text) ? detail::kValidUtf8 : 0;
  n.len = static_cast<std::uint32_t>(text.size());
  if (!text.empty()) {
    char* p = doc->arena.allocate_block(text.size());
    std::memcpy(p, text.data(), text.size());
    n.str = p;
  } else {
    n.str = nullptr;
  }
  doc->root = n;
  const Node* root = &doc->root;
  return JsonValue(std::shared_ptr<const void>(std::move(doc)), root);
}

JsonValue JsonValue::array(std::vector<JsonValue> items) {
  if (items.size() > detail::kMaxDocumentBytes) throw std::length_error("k7_json: array too long");
  auto doc = std::make_shared<detail::Document>();
  Node n;
  n.kind = Kind::Array;
  n.len = static_cast<std::uint32_t>(items.size());
  n.elems = nullptr;
  if (!items.empty()) {
    doc->arena.set_block_size(items.size() * sizeof(Node));
    Node* elems = doc->arena.allocate_array<Node>(items.size());
    std::vector<std::shared_ptr<const void>> owners;
    owners.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      // A shallow copy: the node's pointers still lead into the item's own document. Cost depends
      // on the number of items, not on their depth.
      elems[i] = node_of(items[i]);
      // Keeping the owner is what keeps those pointers valid once items is destroyed. Values on
      // static nodes have no owner to keep.
      if (items[i].document()) owners.push_back(items[i].document());
    }
    n.elems = elems;
    keep_all(*doc, std::move(owners));
  }
  doc->root = n;
  const Node* root = &doc->root;
  return JsonValue(std::shared_ptr<const void>(std::move(doc)), root);
}

JsonValue JsonValue::object(std::vector<std::pair<std::string, JsonValue>> members) {
  if (members.size() > detail::kMaxDocumentBytes) throw std::length_error("k7_json: object too long");
  auto doc = std::make_shared<detail::Document>();
  Node n;
  n.kind = Kind::Object;
  n.len = static_cast<std::uint32_t>(members.size());
  n.members = nullptr;
  if (!members.empty()) {
    // A first pass adds up the key lengths so that all keys fit in one block, packed without
    // terminators: "id" and "name" need 6 bytes and start at offsets 0 and 2.
    std::size_t key_bytes = 0;
    for (const auto& [k, v] : members) {
      if (k.size() > detail::kMaxDocumentBytes) throw std::length_error("k7_json: key too long");
      key_bytes += k.size();
    }
    doc->arena.set_block_size(members.size() * sizeof(Member));
    Member* ms = doc->arena.allocate_array<Member>(members.size());
    char* keys = key_bytes ? doc->arena.allocate_block(key_bytes) : nullptr;
    std::vector<std::shared_ptr<const void>> owners;
    owners.reserve(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
      // Order and duplicate keys are kept as given; find later picks the last duplicate.
      const auto& [k, v] = members[i];
      Member m;
      m.key_len = static_cast<std::uint32_t>(k.size());
      m.key_flags = is_valid_utf8(k) ? detail::kValidUtf8 : 0;
      if (!k.empty()) {
        std::memcpy(keys, k.data(), k.size());
        m.key = keys;
        // keys is the write cursor into the shared key block, so it moves on only after the member
        // has recorded its start.
        keys += k.size();
      }
      m.value = node_of(v);
      ms[i] = m;
      if (v.document()) owners.push_back(v.document());
    }
    n.members = ms;
    keep_all(*doc, std::move(owners));
  }
  doc->root = n;
  const Node* root = &doc->root;
  return JsonValue(std::shared_ptr<const void>(std::move(doc)), root);
}

}  // namespace k7_json
