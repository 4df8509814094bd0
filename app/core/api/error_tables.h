#pragma once

// How failed service calls become ApiFailure values: the table of `request` (chosen by code and
// path), the table of stream error events, and the transport failures of streams.

#include <QString>
#include <optional>

#include "app/core/api/api_failure.h"
#include "app/core/api/json.h"

namespace halvex {

// What the HTTP layer knows of a failed exchange.
struct FailedExchange {
  bool answered = false;   // a status line came back and the exchange completed
  bool cancelled = false;  // the caller's cancel handle ended it
  std::optional<Json> body;  // the answer's body, when it was JSON
};

// The failure `request` throws for PATH.
ApiFailure requestFailure(const QString& path, const FailedExchange& exchange);

// The failure a stream's "error" event ends the stream with.
ApiFailure streamErrorEventFailure(const Json& event);

// The failure of a stream refused, unanswered, timed out or dropped.
ApiFailure streamTransportFailure(const FailedExchange& exchange);

}  // namespace halvex
