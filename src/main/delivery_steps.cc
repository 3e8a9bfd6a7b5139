/*
 * Opens the chain that events leave through and sends on it. `openDelivery` chooses the chain, and
 * both forms of `sendEvent` end in `sendBytes`. A nullptr or nullopt means the message is already
 * on `ctx.err`, so callers need not report it again.
 */
#include "main/delivery_steps.h"

#include "main/handler_steps.h"

namespace lintrace {

std::unique_ptr<delivery::Chain> openDelivery(Context& ctx, const delivery::Route& route,
                                              std::ostream& events, std::string_view prefix) {
  // Reuses what an earlier step resolved, a stored refusal included.
  if (!ctx.config) ctx.config = config::Resolve(ctx.env, ctx.read_config);
  std::unique_ptr<delivery::Chain> chain;
  if (*ctx.config) {
    // The services refer to `ctx` and `events` without owning them, so both must outlive the
    // chain.
    delivery::Services services{
        .make_http =
            [&ctx](const http::TransportOptions& options) {
              return ctx.make_transport(ctx.env, options);
            },
        .now = ctx.now,
        .random = ctx.random,
        .sleep = ctx.sleep,
        .steady = ctx.steady,
        .events = &events,
        .err = &ctx.err,
    };
    auto made = delivery::Chain::Assemble(**ctx.config, route, std::move(services));
    if (!made) {
      ctx.err << prefix << "Error: " << made.error().text() << '\n';
      return nullptr;
    }
    chain = std::move(*made);
  } else if (config::IsDisabled(ctx.env)) {
    // A refused configuration stops the command only if something would be sent: the disabled case
    // is tested first, then the dry run.
    chain = delivery::Chain::Skipping();
  } else if (route.dry_run) {
    chain = delivery::Chain::Printing(events);
  } else {
    ctx.err << prefix << "Error: " << ctx.config->error().text() << '\n';
    return nullptr;
  }
  if (chain->skips()) ctx.err << "Event not sent: OPENLINEAGE_DISABLED is set\n";
  return chain;
}

std::optional<delivery::Outcome> sendEvent(Context& ctx, delivery::Chain& chain,
                                           OpenLineageEvent& event, std::string_view error_prefix) {
  // Defaults have to be in place before encoding, since the bytes are sent as they are.
  fillEventDefaults(ctx, event);
  return sendBytes(ctx, chain, encodeEvent(event), error_prefix);
}

std::optional<delivery::Outcome> sendBytes(Context& ctx, delivery::Chain& chain,
                                           std::string_view bytes, std::string_view error_prefix) {
  delivery::Delivered sent = chain.Send(bytes);
  if (!sent) {
    ctx.err << error_prefix << sent.error().error.text() << '\n';
    return std::nullopt;
  }
  // A kept event draws a warning but still returns an outcome, so callers see no failure.
  if (sent->kept()) warnKept(ctx, *sent);
  return std::move(*sent);
}

std::optional<delivery::Outcome> sendEvent(Context& ctx, const delivery::Route& route,
                                           OpenLineageEvent& event, std::string_view error_prefix) {
  auto chain = openDelivery(ctx, route, ctx.out);
  if (!chain) return std::nullopt;
  return sendEvent(ctx, *chain, event, error_prefix);
}

bool reportsEvent(const delivery::Outcome& outcome) {
  return outcome.kind == delivery::Outcome::Kind::kDelivered ||
         outcome.kind == delivery::Outcome::Kind::kKept;
}

void warnKept(Context& ctx, const delivery::Outcome& kept) {
  ctx.err << "Warning: event not sent (" << kept.cause << "); kept in " << kept.file << '\n';
}

}  // namespace lintrace
