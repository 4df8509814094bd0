#pragma once

#include <QString>

namespace halvex::host {

// The full path of the running executable as the system reports it; empty when it reports none.
// Usable before the toolkit exists.
QString executablePath();

}  // namespace halvex::host
