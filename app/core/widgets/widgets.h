#pragma once

// Front door of the shared interface parts.

#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/app_notice.h"
#include "app/core/widgets/appearance_canvas.h"
#include "app/core/widgets/compact_switch.h"
#include "app/core/widgets/desktop_caption.h"
#include "app/core/widgets/desktop_menu_style.h"
#include "app/core/widgets/mobile_drawer.h"
#include "app/core/widgets/mobile_settings_card.h"
#include "app/core/widgets/root_overlay.h"
#include "app/core/widgets/styled_button.h"
#include "app/core/widgets/workspace_backdrop.h"
