#pragma once

// Whether a D-Bus bus answers at all. The D-Bus library waits without any limit for a bus that
// accepts a connection and then says nothing, which would hang the UI thread; a short look at
// the first step of the handshake first rules that out.

#include <QString>
#include <chrono>

namespace halvex::host::linux_platform {

// The system bus address as the D-Bus library takes it: $DBUS_SYSTEM_BUS_ADDRESS, else the
// standard socket.
QString systemBusAddress();

// False when no listed address of the bus can be reached, or none answers the start of the
// authentication within TIMEOUT. Addresses of kinds other than local sockets count as answering:
// they are left to the D-Bus library.
bool busAnswers(const QString& address, std::chrono::milliseconds timeout);

}  // namespace halvex::host::linux_platform
