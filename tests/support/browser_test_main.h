#pragma once

// The main of a test program whose tests show browser pages: a private X server when one can start
// (else the offscreen platform, and `haveDisplay` stays false so that such tests skip), the
// browser's test-only switches, and a private data folder named after the program.

namespace halvex::testing {

// Sets HAVE_DISPLAY, runs PREPARE once the application exists (may be null), then every test.
int runBrowserTests(int argc, char** argv, const char* dataFolderName, bool& haveDisplay, void (*prepare)());

}  // namespace halvex::testing
