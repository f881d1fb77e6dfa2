/*
 * Converts between parsed JSON and the ChatSnapshot value, in both directions. parse_chat_snapshot
 * checks that the top value is an object, then fills the fields through small helpers that turn a
 * missing or mistyped key into a fallback, and hands list elements to the decode_* functions. The
 * encoders go the other way, collecting members into a vector in a fixed order and wrapping it as
 * a JSON object. Nothing is shared between calls. A default added to a struct must also be
 * repeated in the decoders that overwrite that field, or the two will disagree.
 */
#include "client/k7_chat_client/snapshot.hpp"

#include <limits>

namespace k7_chat_client {

using k7_json::JsonRef;
using k7_json::JsonValue;

namespace {

// The fallback covers a missing or non-string value, not an empty string: {"auth":""} yields ""
// rather than "signed_out". The text is copied out, so the result does not depend on the document
// staying alive.
std::string text_or(JsonRef obj, std::string_view key, std::string_view fallback = {}) {
  if (auto s = obj.get(key).as_string()) return std::string(*s);
  return std::string(fallback);
}

std::optional<std::string> opt_text(JsonRef obj, std::string_view key) {
  if (auto s = obj.get(key).as_string()) return std::string(*s);
  return std::nullopt;
}

// Treats "" like a missing key, which upholds the non-empty rule of `invited_by`. Fields read with
// opt_text keep an empty string as a present value.
std::optional<std::string> opt_nonempty(JsonRef obj, std::string_view key) {
  auto s = obj.get(key).as_string();
  if (s && !s->empty()) return std::string(*s);
  return std::nullopt;
}

// Drops elements that are not strings and keeps the order of the rest: ["a", 1, "b"] gives {"a",
// "b"}. The result cannot tell a missing key from an empty array, so a caller that cares has to
// look first.
std::vector<std::string> texts(JsonRef obj, std::string_view key) {
  std::vector<std::string> out;
  for (JsonRef e : obj.get(key).elements())
    if (auto s = e.as_string()) out.emplace_back(*s);
  return out;
}

std::optional<std::uint64_t> opt_unsigned(JsonRef obj, std::string_view key) { return obj.get(key).as_unsigned(); }

bool boolean(JsonRef obj, std::string_view key, bool fallback) { return obj.get(key).as_bool().value_or(fallback); }

// The reader offers non-negative and negative integers separately, so both are tried. Each range
// check comes before its cast, which would otherwise wrap: 120 passes the first test, -300 the
// second, and 2147483648 fails both and gives 0.
std::int32_t offset_minutes(JsonRef v) {
  if (auto u = v.as_unsigned(); u && *u <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
    return static_cast<std::int32_t>(*u);
  if (auto n = v.as_negative(); n && *n >= std::numeric_limits<std::int32_t>::min())
    return static_cast<std::int32_t>(*n);
  return 0;
}

ChatFile decode_file(JsonRef f) {
  ChatFile file;
  file.id = text_or(f, "id");
  file.name = text_or(f, "name");
  // An unknown size and a true size of 0 end up the same here, and the encoder writes 0 for both.
  file.size = opt_unsigned(f, "size").value_or(0);
  file.mime = text_or(f, "mime");
  file.sha256 = text_or(f, "sha256");
  file.local_path = opt_text(f, "localPath");
  file.preview_path = opt_text(f, "previewPath");
  return file;
}

}  // namespace

// Differs from a default ChatSnapshot in this one flag. Its channel list is empty too, unlike the
// one the decoder makes up for a missing "channels".
ChatSnapshot fallback_chat_snapshot() {
  ChatSnapshot s;
  s.proactive_enabled = false;
  return s;
}

std::optional<ChatWorkspace> decode_chat_workspace(JsonRef v) {
  // The one field a workspace cannot do without. An empty string still counts as present, so
  // {"org":""} is kept.
  auto org = v.get("org").as_string();
  if (!org) return std::nullopt;
  ChatWorkspace w;
  w.org = std::string(*org);
  w.name = text_or(v, "name");
  w.channels = texts(v, "channels");
  w.invited_by = opt_nonempty(v, "invitedBy");
  // Stays optional so that "not stated" and false remain distinct; the encoder writes the key back
  // when it was stated.
  w.personal = v.get("personal").as_bool();
  return w;
}

ChatPeer decode_chat_peer(JsonRef v) {
  ChatPeer p;
  p.device = text_or(v, "device");
  p.user = text_or(v, "user");
  p.name = text_or(v, "name");
  // A peer counts as offline when the document says false; silence means online.
  p.online = boolean(v, "online", true);
  return p;
}

// Keys that are absent keep ChatMessage's own initial values. Keys that are present but mistyped
// must be put back to the default by hand, because an earlier occurrence may have set the field:
// {"to":"u2","to":null} has to end with `to` absent. Unknown keys are skipped, and no key sets
// `send_failed`.
ChatMessage decode_chat_message(JsonRef v) {
  // One pass over the members (the hot path: every message of every
  // snapshot). Members come in order, so a repeated key's last occurrence
  // decides, as a lookup would.
  ChatMessage m;
  // The fallback serves a mistyped value, so "channel": 5 gives "generale" just as a missing key
  // does through the member's initial value.
  auto text_of = [](JsonRef x, std::string_view fallback = {}) {
    auto s = x.as_string();
    return std::string(s ? *s : fallback);
  };
  for (const auto& member : v.members()) {
    const std::string_view k = member.key;
    const JsonRef x = member.value();
    if (k == "seq") m.seq = x.as_unsigned();
    else if (k == "receivedAt") m.received_at = x.as_unsigned();
    else if (k == "editedAt") m.edited_at = x.as_unsigned();
    else if (k == "id") m.id = text_of(x);
    else if (k == "channel") m.channel = text_of(x, "generale");
    else if (k == "user") m.user = text_of(x);
    else if (k == "name") m.name = text_of(x);
    else if (k == "text") m.text = text_of(x);
    else if (k == "mentions") {
      // Without the clear, a repeated "mentions" would add to the earlier list instead of
      // replacing it.
      m.mentions.clear();
      for (JsonRef e : x.elements())
        if (auto s = e.as_string()) m.mentions.emplace_back(*s);
    } else if (k == "to") {
      if (auto s = x.as_string()) m.to = std::string(*s);
      else m.to.reset();
    } else if (k == "file") {
      // An empty object still makes a file, with empty texts and size 0; null or any other type
      // means no attachment.
      if (x.is_object()) m.file = decode_file(x);
      else m.file.reset();
    } else if (k == "replyTo") {
      auto s = x.as_string();
      if (s && !s->empty()) m.reply_to = std::string(*s);
      else m.reply_to.reset();
    } else if (k == "ts") m.ts = x.as_unsigned().value_or(0);
    else if (k == "dm") m.dm = x.as_bool().value_or(false);
  }
  return m;
}

ChatSuggestion decode_chat_suggestion(JsonRef v) {
  ChatSuggestion s;
  s.id = text_or(v, "id");
  s.title = text_or(v, "title");
  s.body = text_or(v, "body");
  // text_or overwrites the member's initial value, so the default has to be given again here and
  // must match the one in ChatSuggestion.
  s.channel = text_or(v, "channel", "progetto");
  s.file_path = opt_text(v, "filePath");
  s.proposed_text = opt_text(v, "proposedText");
  return s;
}

ChatDevice decode_chat_device(JsonRef v) {
  ChatDevice d;
  d.id = text_or(v, "id");
  d.device = text_or(v, "device");
  d.last_used = opt_unsigned(v, "lastUsed").value_or(0);
  d.current = boolean(v, "current", false);
  return d;
}

std::expected<ChatSnapshot, std::string> parse_chat_snapshot(JsonRef v) {
  if (!v.is_object()) return std::unexpected(std::string(kInvalidSnapshotText));
  ChatSnapshot s;
  s.auth = text_or(v, "auth", "signed_out");
  s.email = text_or(v, "email");
  s.workspace = text_or(v, "workspace");
  // Workspaces without "org" are dropped, so the list can be shorter than the array and positions
  // in the two need not match.
  for (JsonRef e : v.get("workspaces").elements())
    if (auto w = decode_chat_workspace(e)) s.workspaces.push_back(std::move(*w));
  s.host = text_or(v, "host");
  s.relay_urls = texts(v, "relayUrls");
  s.org = text_or(v, "org", "torvale-internal");
  s.device = text_or(v, "device");
  s.user = text_or(v, "user");
  s.name = text_or(v, "name");
  // The array test separates "no channel list" from "an empty one". An array without a usable
  // string, such as [1, 2], also gives an empty list, not "generale".
  if (JsonRef c = v.get("channels"); c.is_array()) s.channels = texts(v, "channels");
  else s.channels = {"generale"};
  s.muted_channels = texts(v, "mutedChannels");
  JsonRef peers = v.get("peers");
  // Every element yields a peer, even one that is not an object, so an array's size is the exact
  // capacity needed. The same holds for messages below.
  s.peers.reserve(peers.size());
  for (JsonRef e : peers.elements()) s.peers.push_back(decode_chat_peer(e));
  JsonRef messages = v.get("messages");
  s.messages.reserve(messages.size());
  for (JsonRef e : messages.elements()) s.messages.push_back(decode_chat_message(e));
  for (JsonRef e : v.get("suggestions").elements()) s.suggestions.push_back(decode_chat_suggestion(e));
  for (JsonRef e : v.get("devices").elements()) s.devices.push_back(decode_chat_device(e));
  s.last_error = opt_text(v, "lastError");
  s.utc_offset_minutes = offset_minutes(v.get("utcOffsetMinutes"));
  s.connected = boolean(v, "connected", false);
  s.proactive_enabled = boolean(v, "proactiveEnabled", true);
  return s;
}

namespace {

JsonValue str(std::string_view s) { return JsonValue::of_string(s); }
// Writes null and keeps the key. This is used for "to" and "replyTo", while the other optional
// fields are left out when absent; the decoder reads both forms as absent.
JsonValue opt_str(const std::optional<std::string>& s) { return s ? str(*s) : JsonValue::null(); }
JsonValue str_list(const std::vector<std::string>& items) {
  std::vector<JsonValue> out;
  out.reserve(items.size());
  for (const auto& i : items) out.push_back(str(i));
  return JsonValue::array(std::move(out));
}
using Members = std::vector<std::pair<std::string, JsonValue>>;

}  // namespace

// Decoding the result gives back an equal message, with two exceptions: `send_failed` is not
// written, and a `reply_to` holding "" comes back absent.
JsonValue chat_message_to_json(const ChatMessage& m) {
  Members o;
  if (m.seq) o.emplace_back("seq", JsonValue::of_unsigned(*m.seq));
  if (m.received_at) o.emplace_back("receivedAt", JsonValue::of_unsigned(*m.received_at));
  if (m.edited_at) o.emplace_back("editedAt", JsonValue::of_unsigned(*m.edited_at));
  o.emplace_back("id", str(m.id));
  o.emplace_back("channel", str(m.channel));
  o.emplace_back("user", str(m.user));
  o.emplace_back("name", str(m.name));
  o.emplace_back("text", str(m.text));
  o.emplace_back("mentions", str_list(m.mentions));
  o.emplace_back("to", opt_str(m.to));
  if (m.file) {
    const ChatFile& f = *m.file;
    Members fo{{"id", str(f.id)},     {"name", str(f.name)},     {"size", JsonValue::of_unsigned(f.size)},
               {"mime", str(f.mime)}, {"sha256", str(f.sha256)}};
    if (f.local_path) fo.emplace_back("localPath", str(*f.local_path));
    if (f.preview_path) fo.emplace_back("previewPath", str(*f.preview_path));
    o.emplace_back("file", JsonValue::object(std::move(fo)));
  }
  o.emplace_back("replyTo", opt_str(m.reply_to));
  o.emplace_back("ts", JsonValue::of_unsigned(m.ts));
  o.emplace_back("dm", JsonValue::of_bool(m.dm));
  return JsonValue::object(std::move(o));
}

// Empty texts and lists are written out rather than omitted, so the decoder's made-up defaults do
// not come into play on the way back. A default ChatSnapshot writes "auth":"" and "channels":[]
// and decodes to an equal value.
JsonValue chat_snapshot_to_json(const ChatSnapshot& s) {
  Members o;
  o.emplace_back("auth", str(s.auth));
  o.emplace_back("email", str(s.email));
  o.emplace_back("workspace", str(s.workspace));
  std::vector<JsonValue> ws;
  for (const auto& w : s.workspaces) {
    Members wo{{"org", str(w.org)}, {"name", str(w.name)}, {"channels", str_list(w.channels)}};
    if (w.invited_by) wo.emplace_back("invitedBy", str(*w.invited_by));
    if (w.personal) wo.emplace_back("personal", JsonValue::of_bool(*w.personal));
    ws.push_back(JsonValue::object(std::move(wo)));
  }
  o.emplace_back("workspaces", JsonValue::array(std::move(ws)));
  o.emplace_back("host", str(s.host));
  o.emplace_back("relayUrls", str_list(s.relay_urls));
  o.emplace_back("org", str(s.org));
  o.emplace_back("device", str(s.device));
  o.emplace_back("user", str(s.user));
  o.emplace_back("name", str(s.name));
  o.emplace_back("channels", str_list(s.channels));
  o.emplace_back("mutedChannels", str_list(s.muted_channels));
  std::vector<JsonValue> peers;
  for (const auto& p : s.peers)
    peers.push_back(JsonValue::object({{"device", str(p.device)},
                                       {"user", str(p.user)},
                                       {"name", str(p.name)},
                                       {"online", JsonValue::of_bool(p.online)}}));
  o.emplace_back("peers", JsonValue::array(std::move(peers)));
  std::vector<JsonValue> msgs;
  msgs.reserve(s.messages.size());
  for (const auto& m : s.messages) msgs.push_back(chat_message_to_json(m));
  o.emplace_back("messages", JsonValue::array(std::move(msgs)));
  std::vector<JsonValue> sugg;
  for (const auto& g : s.suggestions) {
    Members go{{"id", str(g.id)}, {"title", str(g.title)}, {"body", str(g.body)}, {"channel", str(g.channel)}};
    if (g.file_path) go.emplace_back("filePath", str(*g.file_path));
    if (g.proposed_text) go.emplace_back("proposedText", str(*g.proposed_text));
    sugg.push_back(JsonValue::object(std::move(go)));
  }
  o.emplace_back("suggestions", JsonValue::array(std::move(sugg)));
  std::vector<JsonValue> devs;
  for (const auto& d : s.devices)
    devs.push_back(JsonValue::object({{"id", str(d.id)},
                                      {"device", str(d.device)},
                                      {"lastUsed", JsonValue::of_unsigned(d.last_used)},
                                      {"current", JsonValue::of_bool(d.current)}}));
  o.emplace_back("devices", JsonValue::array(std::move(devs)));
  if (s.last_error) o.emplace_back("lastError", str(*s.last_error));
  // Written as a signed number because zones west of Greenwich are negative; -300 comes back
  // through the negative branch of offset_minutes.
  o.emplace_back("utcOffsetMinutes", JsonValue::of_int(s.utc_offset_minutes));
  o.emplace_back("connected", JsonValue::of_bool(s.connected));
  o.emplace_back("proactiveEnabled", JsonValue::of_bool(s.proactive_enabled));
  return JsonValue::object(std::move(o));
}

}  // namespace k7_chat_client
