/*
 * Carries out the project and session commands on the engine worker, with execute_session_command
 * choosing the handler from the command's type. A typical handler checks the session id, builds
 * the request path, sends one request and reports through send_update. Setting the agent or model
 * first passes require_opened_session and ends by reading the session back with refresh_session.
 * Creating and forking subscribe to the feed before their request and then go through
 * open_new_session. switch_project instead clears the worker's state for the old project and
 * reloads from scratch.
 */
#include "client/k7_engine/session_cmds.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "client/k7_engine/feed.hpp"
#include "client/k7_engine/projection.hpp"
#include "client/k7_engine/session_commands.hpp"
#include "client/k7_engine/snapshot.hpp"
#include "client/k7_engine/worker.hpp"
#include "client/k7_json/unicode.hpp"

namespace k7_engine {

namespace {

using k7_json::JsonValue;

// "/api/session/{id}" + rest, the id as one segment.
std::expected<std::string, std::string> session_path(std::string_view session_id, std::string_view rest = "") {
  auto segment = path_segment(session_id);
  if (!segment) return std::unexpected(std::move(segment.error()));
  return fmt::format("/api/session/{}{}", *segment, rest);
}

// Opens the new session and loads it; a failed snapshot marks the feed lost
// and leaves the session opened for the reconnect.
std::expected<void, std::string> open_new_session(EngineWorker& w, const std::string& id) {
  // Set before the snapshot is tried, because reconnect_feed picks the session to reload from
  // opened_session. Set later, a failed snapshot would leave the reconnect on the previous session
  // or on none.
  w.projection.opened_session = id;
  auto snapshot = resnapshot_session(w, id);
  if (!snapshot) {
    mark_feed_disconnected(w, std::string(kSnapshotFailedText));
    return snapshot;
  }
  return {};
}

}  // namespace

std::expected<void, std::string> require_opened_session(EngineWorker& w, std::string_view session_id) {
  if (auto ok = check_session_id(session_id); !ok) return ok;
  // Draining comes before the two checks below so that they judge the state after events already
  // received, not an older one.
  drain_feed(w);
  if (!w.projection.opened_session || *w.projection.opened_session != session_id)
    return std::unexpected(std::string(kNotOpenedText));
  if (!w.feed_live) return std::unexpected(std::string(kFeedDownText));
  return {};
}

std::expected<std::optional<std::string>, std::string> decode_context_snapshot(k7_json::JsonRef answer) {
  const k7_json::JsonRef data = answer.get("data");
  // A text reason wins even when a snapshot is present as well.
  if (auto reason = data.get("reason").as_string()) return std::unexpected(std::string(*reason));
  const auto snapshot = data.find("snapshot");
  // An empty optional is a success that means no snapshot. So a null snapshot gives an empty
  // optional, the text "abc" gives "abc", an empty text gives a present but empty snapshot, and
  // the number 5 falls through to the error.
  if (!snapshot || snapshot->is_null()) return std::optional<std::string>();
  if (auto text = snapshot->as_string()) return std::optional<std::string>(std::string(*text));
  return std::unexpected(std::string("Invalid context inspector response"));
}

std::expected<void, std::string> switch_project(EngineWorker& w, const std::string& directory) {
  // The new configuration is built apart from w.config, so a failed check below leaves the worker
  // on its current project.
  EngineConfig candidate{w.config.endpoint, w.config.password, directory};
  if (auto ok = validate_engine_config(candidate); !ok) return ok;
  std::error_code ec;
  // The overload with an error code reports trouble instead of throwing, and a path that cannot be
  // examined counts as no directory.
  if (!std::filesystem::is_directory(directory, ec) || ec) return std::unexpected(std::string(kNoDirectoryText));

  w.feed_generation += 1;
  close_feed_client(w);
  w.projection.pending_refresh.reset();
  // Clearing this flag also makes load_project below subscribe again, since it skips the
  // subscription while the feed is live.
  w.feed_live = false;
  w.projection.opened_session.reset();
  w.reconnect_deadline.reset();
  w.reconnect_attempts = 0;
  w.pending_permissions.clear();
  w.pending_forms.clear();
  w.projection.inbox.clear();
  w.config = std::move(candidate);
  // create_session posts this body, so it has to change together with the configuration; otherwise
  // new sessions would still be created with the old project's location.
  w.location_body = make_location_body(directory);
  // Both updates go out before any loading starts, so the receiver hears of the switch even when
  // load_project then fails.
  send_update(w, EngineUpdate::FeedLive{false});
  send_update(w, EngineUpdate::ProjectSwitched{directory});

  if (auto loaded = load_project(w); !loaded) return loaded;
  return execute_engine_command(w, EngineCommand{EngineCommand::LoadCatalog{}});
}

std::expected<void, std::string> inspect_context(EngineWorker& w, const command::InspectContext& c) {
  if (auto ok = check_session_id(c.session_id); !ok) return ok;
  // For an id ses_1 this yields /api/session/ses_1. The substr(4) below cuts off the leading /api,
  // which leads to /api/experimental/session/ses_1/context.
  auto path = session_path(c.session_id);
  // Starts as an error because a default-constructed value would read as a successful "no
  // snapshot". Each branch below replaces it.
  std::expected<std::optional<std::string>, std::string> outcome = std::unexpected(std::string());
  if (!path) {
    outcome = std::unexpected(std::move(path.error()));
  } else {
    // Under /api/experimental/session/{id}/context.
    const std::string full = "/api/experimental" + path->substr(4) + "/context";
    auto answer = worker_request(w, "POST", full, JsonValue::object({{"enabled", JsonValue::of_bool(c.enabled)}}));
    if (!answer)
      outcome = std::unexpected(std::move(answer.error()));
    else
      outcome = decode_context_snapshot(*answer);
  }
  // When switching off, the outcome is dropped, a failed request included, and no update is sent.
  if (!c.enabled) return {};
  if (!outcome) outcome = std::unexpected(redact_password(outcome.error(), w.config.password));
  send_update(w, EngineUpdate::ContextSnapshot{c.session_id, std::move(outcome)});
  // The command succeeds even if the request failed, because the failure has already been
  // delivered inside the ContextSnapshot.
  return {};
}

std::expected<void, std::string> create_session(EngineWorker& w) {
  // Subscribing first means that a failed subscription ends the command before anything is created
  // on the engine.
  if (auto subscribed = subscribe_event_feed(w); !subscribed) return subscribed;
  auto answer = worker_request(w, "POST", "/api/session", w.location_body);
  if (!answer) return std::unexpected(fmt::format("{}; session creation was not retried", answer.error()));
  auto header = decode_session_header(answer->get("data"));
  if (!header) return std::unexpected(std::move(header.error()));
  // Published before the snapshot is loaded, so the new id is made known even when loading it
  // fails.
  publish_notice_owned(w, fmt::format("Created session {}", header->id));
  return open_new_session(w, header->id);
}

std::expected<void, std::string> rename_session(EngineWorker& w, const command::RenameSession& c) {
  if (auto ok = check_session_id(c.session_id); !ok) return ok;
  // The trimmed text is kept as its own string because it is used twice, in the request and in the
  // update. Unlike the agent and model commands, renaming needs only a valid id, not the opened
  // session.
  const std::string title(k7_json::trim_white_space(c.title));
  if (title.empty()) return std::unexpected(std::string("Session title is empty"));
  auto path = session_path(c.session_id);
  if (!path) return std::unexpected(std::move(path.error()));
  auto answer = worker_request(w, "PATCH", *path, JsonValue::object({{"title", JsonValue::of_string(title)}}));
  if (!answer) return std::unexpected(std::move(answer.error()));
  // The update carries the text that was sent; the body of the answer is not read.
  send_update(w, EngineUpdate::SessionTitle{c.session_id, title});
  return {};
}

std::expected<void, std::string> fork_session(EngineWorker& w, const command::ForkSession& c) {
  // The id is checked ahead of the subscription, so a malformed id has no effect on the feed.
  if (auto ok = check_session_id(c.session_id); !ok) return ok;
  if (auto subscribed = subscribe_event_feed(w); !subscribed) return subscribed;
  // Without a message id the body is still an object, just an empty one, rather than one with a
  // null "before".
  JsonValue body = c.message_id ? JsonValue::object({{"before", JsonValue::of_string(*c.message_id)}})
                                : JsonValue::object({});
  auto path = session_path(c.session_id, "/fork");
  if (!path) return std::unexpected(std::move(path.error()));
  auto answer = worker_request(w, "POST", *path, std::move(body));
  if (!answer) return std::unexpected(fmt::format("{}; fork was not retried", answer.error()));
  auto header = decode_session_header(answer->get("data"));
  if (!header) return std::unexpected(std::move(header.error()));
  publish_notice_owned(w, fmt::format("Forked {} into {}", c.session_id, header->id));
  return open_new_session(w, header->id);
}

std::expected<void, std::string> set_agent(EngineWorker& w, const command::SetAgent& c) {
  if (auto ok = require_opened_session(w, c.session_id); !ok) return ok;
  auto path = session_path(c.session_id, "/agent");
  if (!path) return std::unexpected(std::move(path.error()));
  auto answer = worker_request(w, "POST", *path, JsonValue::object({{"agent", JsonValue::of_string(c.agent)}}));
  if (!answer) return std::unexpected(std::move(answer.error()));
  // The new agent is not published from the command but read back from the engine, along with
  // title, model and settings. If that read fails the command fails too, although the engine has
  // already accepted the change.
  return refresh_session(w, c.session_id);
}

std::expected<void, std::string> set_model(EngineWorker& w, const command::SetModel& c) {
  if (auto ok = require_opened_session(w, c.session_id); !ok) return ok;
  std::vector<std::pair<std::string, JsonValue>> model{{"id", JsonValue::of_string(c.model.id)},
                                                       {"providerID", JsonValue::of_string(c.model.provider_id)}};
  // The variant member appears only when one is set, giving {"model":{"id":…,"providerID":…}}
  // without it.
  if (c.model.variant) model.emplace_back("variant", JsonValue::of_string(*c.model.variant));
  auto path = session_path(c.session_id, "/model");
  if (!path) return std::unexpected(std::move(path.error()));
  auto answer = worker_request(w, "POST", *path, JsonValue::object({{"model", JsonValue::object(std::move(model))}}));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return refresh_session(w, c.session_id);
}

std::expected<void, std::string> refresh_projection(EngineWorker& w, const command::RefreshProjection& c) {
  // Another session's id is a quiet success, not an error. require_opened_session is not used
  // because this only republishes held data: it needs neither a live feed nor a drain.
  if (!w.projection.opened_session || *w.projection.opened_session != c.session_id) return {};
  if (auto it = w.projection.published_messages.find(c.message_id); it != w.projection.published_messages.end())
    send_update(w, EngineUpdate::FeedItem{c.session_id, it->second});
  publish_message_parts(w, c.message_id);
  return {};
}

std::optional<std::expected<void, std::string>> execute_session_command(EngineWorker& w,
                                                                        const EngineCommand& command) {
  // The lambda is instantiated for each command type and the constexpr chain keeps one branch for
  // each. The explicit return type is needed because some branches return a result and the last
  // one nullopt. A new command type without a branch here still compiles and comes back as
  // nullopt.
  return std::visit(
      [&](const auto& c) -> std::optional<std::expected<void, std::string>> {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, command::SwitchProject>) return switch_project(w, c.directory);
        else if constexpr (std::is_same_v<C, command::InspectContext>) return inspect_context(w, c);
        else if constexpr (std::is_same_v<C, command::CreateSession>) return create_session(w);
        else if constexpr (std::is_same_v<C, command::RenameSession>) return rename_session(w, c);
        else if constexpr (std::is_same_v<C, command::ForkSession>) return fork_session(w, c);
        else if constexpr (std::is_same_v<C, command::SetAgent>) return set_agent(w, c);
        else if constexpr (std::is_same_v<C, command::SetModel>) return set_model(w, c);
        else if constexpr (std::is_same_v<C, command::RefreshProjection>) return refresh_projection(w, c);
        else return std::nullopt;
      },
      static_cast<const EngineCommandVariant&>(command));
}

}  // namespace k7_engine
