#pragma once

// What assistive technology reads of a diff view: its text, selection and character places,
// computed when asked (the view keeps no text document to hand over).

namespace halvex {

// Lets the accessibility layer make an interface for each diff view; once per process.
void installDiffTextAccessible();

}  // namespace halvex
