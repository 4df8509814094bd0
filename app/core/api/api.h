#pragma once

// Front door of the service client.

#include "app/core/api/api_client.h"
#include "app/core/api/api_failure.h"
#include "app/core/api/json.h"
#include "app/core/api/local_failure.h"
#include "app/core/api/service_address.h"
