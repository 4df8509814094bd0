#pragma once

// Front door of the workspace screen: the window, its layout rules, navigation, menu and keys.

#include "app/workspace/draft_editing.h"
#include "app/workspace/workspace_caption_row.h"
#include "app/workspace/workspace_home.h"
#include "app/workspace/workspace_layout.h"
#include "app/workspace/workspace_main_panel.h"
#include "app/workspace/workspace_menu.h"
#include "app/workspace/workspace_menu_bar.h"
#include "app/workspace/workspace_navigation.h"
#include "app/workspace/workspace_pages.h"
#include "app/workspace/workspace_screen_state.h"
#include "app/workspace/workspace_section.h"
#include "app/workspace/workspace_shortcuts.h"
#include "app/workspace/workspace_window.h"
