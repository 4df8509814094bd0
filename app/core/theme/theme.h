#pragma once

// Front door of the theme: colour schemes, the theme in effect at a widget, the shared style
// rules, the appearance choice and the asset bundle.

#include "app/core/theme/app_appearance.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/assets.h"
#include "app/core/theme/color_scheme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/theme/system_brightness.h"
#include "app/core/theme/text_style.h"
#include "app/core/theme/widget_states.h"
