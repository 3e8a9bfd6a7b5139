// The one step by which the sending handlers send: the command's delivery
// chain (delivery/chain.h), assembled once from the configuration, and each
// event made into its bytes and handed to it.
#ifndef LINTRACE_MAIN_DELIVERY_STEPS_H_
#define LINTRACE_MAIN_DELIVERY_STEPS_H_

#include <memory>
#include <optional>
#include <ostream>
#include <string_view>

#include "delivery/chain.h"
#include "main/context.h"
#include "openlineage/event.h"

namespace lintrace {

// The chain of a sending command, its event lines (console, -dry-run) on
// `events`. OPENLINEAGE_DISABLED gives the chain that skips every event,
// after "Event not sent: OPENLINEAGE_DISABLED is set"; like -dry-run, it
// needs nothing else of the configuration, and holds when the rest is
// refused. nullptr, after "<prefix>Error: <cause>", when the configuration
// is refused or the chain cannot be made; nothing is sent before.
[[nodiscard]] std::unique_ptr<delivery::Chain> openDelivery(Context& ctx,
                                                            const delivery::Route& route,
                                                            std::ostream& events,
                                                            std::string_view prefix = "");

// Sends one event through `chain`, its empty schema URL and event time
// filled first (from the context's clock), so that every try and a kept
// copy carry the same ones. The outcome, after "Warning: event not sent
// (<cause>); kept in <file>" when it was kept; nullopt, after
// "<error_prefix><cause>", when it failed.
[[nodiscard]] std::optional<delivery::Outcome> sendEvent(Context& ctx, delivery::Chain& chain,
                                                         OpenLineageEvent& event,
                                                         std::string_view error_prefix);

// The same for an event already made into its bytes: a static event, or a
// run event whose large facets are let go once it is encoded.
[[nodiscard]] std::optional<delivery::Outcome> sendBytes(Context& ctx, delivery::Chain& chain,
                                                         std::string_view bytes,
                                                         std::string_view error_prefix);

// The step of a command that sends one event: its chain (events on
// standard output), then the event. nullopt after the error line.
[[nodiscard]] std::optional<delivery::Outcome> sendEvent(Context& ctx, const delivery::Route& route,
                                                         OpenLineageEvent& event,
                                                         std::string_view error_prefix);

// Whether a command reports its event: not when it went to the events'
// stream, which then holds the events alone, nor when nothing was sent.
bool reportsEvent(const delivery::Outcome& outcome);

// "Warning: event not sent (<cause>); kept in <file>".
void warnKept(Context& ctx, const delivery::Outcome& kept);

}  // namespace lintrace

#endif  // LINTRACE_MAIN_DELIVERY_STEPS_H_
