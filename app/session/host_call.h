#pragma once

// One call on a host channel, awaited: the answer as the channel delivered it, and the check that
// turns an error or not-implemented answer into a HostCallFailure.

#include <string>

#include <qcoro/qcorotask.h>

#include "channel/method_channel.h"

namespace halvex {

QCoro::Task<channel::MethodResponse> callHost(channel::MethodChannel& channel, std::string method,
                                             channel::EncodableValue arguments);

// Throws HostCallFailure with the host's code, or "not_implemented" naming METHOD.
void throwOnHostFailure(const channel::MethodResponse& response, const char* method);

}  // namespace halvex
