// Bodies of about 20 MiB (or of any size), one per shape that a reader can
// make slow or costly in memory, and objects of many keys.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace large {

constexpr size_t kBodyBytes = size_t(20) << 20;

struct Shape {
    const char* name;
    std::string (*make)(size_t bytes);  // at most that many, and close to it
};

// flat_zeros, flat_small_ints, nul_string, letters_string,
// nul_then_escape, letters_then_escape, big_object, tie_numbers, and twitter
// and canada: the benchmark's documents cut or repeated to the size.
const std::vector<Shape>& shapes();
// The shape's body of kBodyBytes, made on first use and kept for the run.
const std::string& body(const Shape& shape);
// The shape's body of `bytes`. Only the one made last is kept: the runs of
// one benchmark share it.
const std::string& body(const Shape& shape, size_t bytes);
const Shape& shapeNamed(const std::string& name);

// player_0, player_1, ...: names like those of a game API
std::vector<std::string> ordinaryKeys(size_t count);
// id000000, id000001, ...: keys of one length that differ only at the end
std::vector<std::string> idKeys(size_t count);
// 0, 1, 2, ...
std::vector<std::string> numberKeys(size_t count);
// {"<key 0>":0,"<key 1>":1,...}: each key's value is its position. With
// rounds, the body names every key that many times, and only the last
// round's value is its position (-1 before).
std::string objectOf(const std::vector<std::string>& keys, int rounds = 1);
// The positions of the keys a lookup row reads among `count`: kProbedKeys
// of them, spread over the object and the last among them.
constexpr size_t kProbedKeys = 16;
std::vector<size_t> probedPositions(size_t count);

}  // namespace large
