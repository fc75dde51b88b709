// The emulated host: everything a test needs to drive the plugin.
#pragma once

#include "console.h"
#include "errors.h"
#include "http_client.h"
#include "plugin_loader.h"
#include "script_machine.h"
#include "scripted_http.h"
#include "trace.h"
#include "value.h"

namespace host {

// Forgets everything recorded and queued, and makes the scripted HTTP client
// active again; a test starts from here.
void reset();

}  // namespace host
