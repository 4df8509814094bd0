#pragma once

// The interface font "Noto Sans SC". This build takes it from the system's Noto CJK fonts
// (fontconfig finds them), registering the family name the styles use for them.

namespace halvex {

// Makes "Noto Sans SC" resolve to the system's Simplified Chinese Noto Sans; false when the
// system has no such font (text then falls back along each style's list).
bool registerInterfaceFont();

}  // namespace halvex
