// Benchmarks of large bodies, registered right after the parse rows, and of
// large objects, registered last.
#pragma once

namespace scale {

// lookup/plugin/KEYS/N (ordinary, id, number, colliding, colliding_thrice,
// both_hashes) and write/plugin/grow.
void registerObjectBenchmarks();
// parse/... of 20 MiB bodies, peak/plugin/... and frame/body/... beside
// frame/memcpy, then frame/size/SHAPE/BYTES from 1 KB to 20 MB.
void registerBodyBenchmarks();
// resident/plugin/300MB: the resident set after a 300 MB body is released,
// and after one is refused at its end.
void registerResidentBenchmarks();

}  // namespace scale
