#pragma once

// Front door of the media layer.

#include "app/core/media/media_cache.h"
