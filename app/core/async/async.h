#pragma once

// Front door of the async helpers every area uses on the one UI thread.

#include "app/core/async/cancel_token.h"
#include "app/core/async/detached.h"
#include "app/core/async/shared_task.h"
#include "app/core/async/still_current.h"
