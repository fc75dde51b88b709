// The table of fast paths: each against its plain form, a build of the
// plugin with just that path off, on the input the path exists for.
#pragma once

namespace fastpaths {

// fast_path/NAME/... for each row of the table, and the table itself in the
// run's context (fast_path.NN), so that format_results.py lists rows the
// filter left out.
void registerBenchmarks();

}  // namespace fastpaths
