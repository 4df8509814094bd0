#pragma once

// Front door of the OS services the app uses directly: paths and known folders, private
// folders, durable file writes, background work, the secure store and giving freed heap back.

#include "app/core/platform/background_work.h"
#include "app/core/platform/durable_files.h"
#include "app/core/platform/heap_release.h"
#include "app/core/platform/paths.h"
#include "app/core/platform/private_folder.h"
#include "app/core/platform/secure_store.h"
