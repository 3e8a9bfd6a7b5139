// The steps of the sending commands: the retry and outbox settings of the
// environment, the delivery chain Outbox(Retry(HTTP)) built from them, and
// the delivery of one event with its report.
#ifndef LINTRACE_MAIN_DELIVERY_STEPS_H_
#define LINTRACE_MAIN_DELIVERY_STEPS_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/retry.h"
#include "delivery/http_event_transport.h"
#include "delivery/outbox.h"
#include "delivery/outbox_sender.h"
#include "delivery/retry.h"
#include "main/context.h"
#include "openlineage/marquez_client.h"

namespace lintrace {

// The time the sending of older kept events may take inside a command.
inline constexpr std::chrono::seconds kInlineDrainLimit{10};

// MARQUEZ_RETRIES: a whole number from 0 to 10 (unset or empty: 0). The
// base of the waits is 0.5 s; LINTRACE_TEST_RETRY_BASE_MS, for the tool's
// own tests only, sets it in milliseconds. nullopt, after the error line,
// on a refused value.
[[nodiscard]] std::optional<RetryPolicy> retryPolicy(Context& ctx);

// The chain a sending command delivers through; it owns every link.
struct DeliveryChain {
  // `events` null: events go over HTTP through `client_`.
  DeliveryChain(MarquezClient client_, std::unique_ptr<delivery::EventTransport> events,
                RetryPolicy policy, std::optional<delivery::OutboxStore> store_, Context& ctx);
  MarquezClient client;
  // The configured transport: HTTP over `client`, Kafka, a file, the
  // console.
  std::unique_ptr<delivery::EventTransport> transport;
  delivery::RetryingTransport retry;
  std::optional<delivery::OutboxStore> store;
  delivery::OutboxSender sender;
  // The console transport: standard output holds the event lines and
  // nothing else, so the commands leave out their reports there.
  bool events_on_stdout = false;
};

// The chain for `base_url` (events over HTTP) or the configured transport,
// with the environment's retry and outbox settings (LINTRACE_OUTBOX: the outbox folder; unset or
// empty: none). nullptr, after the error line, when a setting is refused or the outbox cannot be
// opened; nothing is sent before.
[[nodiscard]] std::unique_ptr<DeliveryChain> makeDelivery(Context& ctx,
                                                          const std::string& base_url);

// The outbox of LINTRACE_OUTBOX for the outbox commands; nullopt, after the
// error line, when it is not set or cannot be opened.
[[nodiscard]] std::optional<delivery::OutboxStore> openOutbox(Context& ctx);

// Delivers one event's bytes through the chain and then, when older kept
// events were waiting, sends the outbox for up to kInlineDrainLimit. Whether
// it was kept (with its warning line on the error stream) or sent; nullopt
// after "<error_prefix><cause>" when it failed.
[[nodiscard]] std::optional<bool> deliverEvent(Context& ctx, DeliveryChain& chain,
                                               std::string_view event,
                                               std::string_view error_prefix);

// "Warning: event not sent (<cause>); kept in <file>".
void warnKept(Context& ctx, const delivery::Outcome& kept);
// "Warning: kept event <path> refused (<cause>)" or "... is damaged (...)".
void warnRefused(Context& ctx, const std::string& moved_to, const Error& why, bool damaged);

}  // namespace lintrace

#endif  // LINTRACE_MAIN_DELIVERY_STEPS_H_
