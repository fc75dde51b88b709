/*
 * Resets the shared pieces of host state one after another.
 */
#include "host.h"

namespace host {

void reset() {
    setActiveHttpClient(nullptr);
    scriptedHttp().reset();
    script().reset();
    console().reset();
    errors().reset();
    trace().reset();
}

}  // namespace host
