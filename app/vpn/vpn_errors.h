#pragma once

#include "app/routing/routing_errors.h"

namespace zavro {

// The engine fails with the same two kinds as the routing layer below it: malformed input
// (a command that does not pass its guards) and an operation that cannot go on (a helper that
// does not come back, a missing library). Callers tell them apart only by their text.
using VpnFormatError = RoutingFormatError;
using VpnStateError = RoutingStateError;

}  // namespace zavro
