// velmora-host's exit codes; its help text and the README list them.
#pragma once

namespace tool {

enum Exit {
    kOk = 0,
    kIncomplete = 1,  // the callback came, but from a failed transfer
    kUsage = 2,
    kLoad = 3,
    kNoCallback = 4,
    kTimeout = 5,
    kNotJson = 6,
    kMisuse = 7,
    kNotListed = 8,       // paths: the reader built into velmora-host refuses a body the plugin took
    kListingDiffers = 9,  // paths: the plugin's reads, or nlohmann::json's reading, differ somewhere
    kNothingAtPrefix = 10,  // paths: no value at or below the prefix
};

}  // namespace tool
