// Builders and a one-line description of engine updates for the pump and
// update-application tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "client/k7_engine/engine_types.hpp"

namespace k7_app::testing {

using k7_engine::EngineUpdate;

// Live parts of message `msg`; `marker` becomes the one text part's text, so
// a test can tell projection items of one message apart.
inline EngineUpdate proj(std::string session, std::string msg, std::string marker = "") {
  EngineUpdate::ProjectionItem p;
  p.session_id = std::move(session);
  p.message_id = std::move(msg);
  p.parts = std::vector<k7_engine::AssistantPart>{k7_engine::AssistantPart{k7_engine::TextPart{std::move(marker)}}};
  return p;
}

inline k7_engine::EngineMessage message(std::string id, std::string text = "",
                                        k7_engine::MessageType type = k7_engine::MessageType::assistant) {
  k7_engine::EngineMessage m;
  m.id = std::move(id);
  m.type = type;
  m.text = std::move(text);
  return m;
}

inline EngineUpdate feed(std::string session, std::string msg, std::string text = "") {
  return EngineUpdate::FeedItem{std::move(session), message(std::move(msg), std::move(text))};
}

inline EngineUpdate delta(std::string session, std::string msg, std::string text,
                          std::uint64_t part = 0,
                          k7_engine::DeltaTarget::Kind kind = k7_engine::DeltaTarget::Kind::Text,
                          std::uint64_t text_offset = 0, std::uint64_t offset = 0) {
  EngineUpdate::TextDelta d;
  d.target.kind = kind;
  d.target.text_offset = text_offset;
  d.session_id = std::move(session);
  d.message_id = std::move(msg);
  d.delta = std::move(text);
  d.part_index = part;
  d.offset = offset;
  return d;
}

inline EngineUpdate notice(std::string text) { return EngineUpdate::Notice{std::move(text), std::nullopt}; }

// "P s/m [marker]", "F s/m [text]", "D s/m #part kind 'text' @text_offset,offset",
// else the variant's name.
inline std::string describe(const EngineUpdate& u) {
  if (const auto* p = std::get_if<EngineUpdate::ProjectionItem>(&u)) {
    std::string marker;
    if (!p->parts.empty())
      if (const auto* t = std::get_if<k7_engine::TextPart>(&p->parts.front())) marker = t->text;
    return fmt::format("P {}/{} {}", p->session_id, p->message_id, marker);
  }
  if (const auto* f = std::get_if<EngineUpdate::FeedItem>(&u))
    return fmt::format("F {}/{} {}", f->session_id, f->message.id, f->message.text);
  if (const auto* d = std::get_if<EngineUpdate::TextDelta>(&u))
    return fmt::format("D {}/{} #{} {} '{}' @{},{}", d->session_id, d->message_id, d->part_index,
                       static_cast<int>(d->target.kind), d->delta, d->target.text_offset, d->offset);
  return std::string(k7_engine::update_name(u));
}

inline std::vector<std::string> describe_all(const std::vector<EngineUpdate>& list) {
  std::vector<std::string> out;
  for (const auto& u : list) out.push_back(describe(u));
  return out;
}

}  // namespace k7_app::testing
