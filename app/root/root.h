#pragma once

// Front door of the application root.

#include "app/root/client_theme.h"
#include "app/root/command_line.h"
#include "app/root/interface_font.h"
#include "app/root/launch_chat_window.h"
#include "app/root/quendaris_app.h"
#include "app/root/window_frame.h"
