/*
 * Turns the command line into one NotificationRequest and runs notification_worker on the calling
 * thread with that request as its whole queue. Parsing is finished before the log sink is touched,
 * so a help or usage return leaves the sink alone. While the worker runs, log text goes to `err`;
 * the earlier sink is put back before the return.
 */
#include "desktop/k7_notifications/probe.hpp"

#include <ostream>

#include "desktop/k7_notifications/worker.hpp"
#include "platform/log.hpp"

namespace k7_notifications {

namespace {

constexpr std::string_view kUsage =
    "usage: k7-notify-probe --title T --body B [--sound ai|team|send]\n"
    "Shows one desktop notification (and plays one sound) through the program's own backend.\n";

}  // namespace

int run_notify_probe(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  NotificationRequest request;
  request.show_desktop = true;
  bool has_title = false, has_body = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      out << kUsage;
      return 0;
    }
    // Each option here needs a value, so a known name in last place is refused too and args[++i]
    // below stays in range: for {"--title"}, i + 1 is 1, the size.
    if (i + 1 >= args.size() || (a != "--title" && a != "--body" && a != "--sound")) {
      err << "k7-notify-probe: unknown or incomplete argument " << a << "\n" << kUsage;
      return 2;
    }
    const std::string& value = args[++i];
    if (a == "--title") {
      request.title = value, has_title = true;
    } else if (a == "--body") {
      request.body = value, has_body = true;
    } else if (value == "ai" || value == "team" || value == "send") {
      request.sound = true;
      request.kind = value == "ai"     ? NotificationKind::AiReplyFinished
                     : value == "team" ? NotificationKind::NewTeamMessage
                                       : NotificationKind::AiMessageSent;
    } else {
      err << "k7-notify-probe: --sound takes ai, team or send\n" << kUsage;
      return 2;
    }
  }
  if (!has_title || !has_body) {
    err << "k7-notify-probe: --title and --body are required\n" << kUsage;
    return 2;
  }
  const platform::LogSink previous = platform::set_log_sink(
      [&err](std::string_view, std::string_view text) { err << "k7-notify-probe: " << text << "\n"; });
  auto [tx, rx] = platform::make_channel<NotificationRequest>(kNotificationQueueCapacity);
  (void)tx.try_send(std::move(request));
  // Closed before the worker runs: it shares this thread, so nothing could close the queue later.
  tx.close();
  notification_worker(std::move(rx), WorkerConfig::system());  // returns once the request is done
  platform::set_log_sink(previous);
  return 0;
}

}  // namespace k7_notifications
