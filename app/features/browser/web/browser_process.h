#pragma once

// Inside the browser library: the process's browser starts once, either for the reply pages alone
// (without site isolation, all of them in one renderer) or for web pages too (with site
// isolation). Answers false when web pages are asked for after it started for the reply pages.

namespace halvex {

bool prepareBrowserProcess(bool webPagesToo);

}  // namespace halvex
