// Benchmarks of large objects and large bodies, registered after the others
// so that their big allocations come after every small-document benchmark.
#pragma once

namespace scale {

// lookup/plugin/KEYS/N (ordinary, id, number, colliding, colliding_thrice,
// both_hashes) and write/plugin/grow.
void registerObjectBenchmarks();
// parse/... of 20 MiB bodies, peak/plugin/... and frame/body/... beside
// frame/memcpy, then frame/size/SHAPE/BYTES from 1 KB to 20 MB.
void registerBodyBenchmarks();

}  // namespace scale
