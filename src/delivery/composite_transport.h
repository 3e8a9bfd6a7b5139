// Several destinations for one event: each member gets it in turn, in the
// order the configuration lists them (typically the server, and a file for
// audit). Every member is a whole lane of its own, with its retries and its
// own folder of kept events, so that an event waits only for the members
// that did not take it.
#ifndef LINTRACE_DELIVERY_COMPOSITE_TRANSPORT_H_
#define LINTRACE_DELIVERY_COMPOSITE_TRANSPORT_H_

#include <ostream>
#include <string>
#include <vector>

#include "delivery/event_transport.h"

namespace lintrace::delivery {

class CompositeTransport final : public EventTransport {
 public:
  struct Member {
    std::string name;
    EventTransport* link;  // outlives this transport
  };

  // `err` hears of the members that failed or kept the event when the
  // event still counts as delivered.
  CompositeTransport(std::vector<Member> members, bool continue_on_failure,
                     bool continue_on_success, std::ostream& err)
      : members_(std::move(members)),
        continue_on_failure_(continue_on_failure),
        continue_on_success_(continue_on_success),
        err_(err) {}

  // The members in order. A member's failure stops the sending when
  // continue_on_failure is false, and then fails the event; a member that
  // took it (delivered or printed it) stops it when continue_on_success is
  // false. A member that kept the event has not taken it yet: the next one
  // gets it too. The outcome is the first taking member's; kept when none
  // took it and one kept it (its cause "<member>: <cause>"); a failure when
  // every member that got it failed, its text "<member>: <cause>" for each,
  // joined by "; ". When the event counts as delivered, each member that
  // did not take it is told on `err`: "Warning: event not sent to <member>
  // (<cause>)", and "; kept in <file>" when it kept it.
  [[nodiscard]] Delivered Send(std::string_view event) override;

 private:
  std::vector<Member> members_;
  bool continue_on_failure_;
  bool continue_on_success_;
  std::ostream& err_;
};

}  // namespace lintrace::delivery

#endif  // LINTRACE_DELIVERY_COMPOSITE_TRANSPORT_H_
