#pragma once

// Front door of reply markdown: the native view, the seam for the reply web page and the seam
// for chart blocks.

#include "app/features/chat/markdown/reply_code_block.h"
#include "app/features/chat/markdown/reply_markdown_view.h"
#include "app/features/chat/markdown/reply_page_seam.h"
