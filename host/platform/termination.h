#pragma once

namespace halvex::host {

// Ends the event loop, and with it the process through its ordinary shutdown (placement saved,
// services released), when the system asks the process to end: the session closing, or a
// termination signal. Needs the toolkit's application object.
void quitWhenAskedToEnd();

}  // namespace halvex::host
