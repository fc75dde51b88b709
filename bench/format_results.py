#!/usr/bin/env python3
"""Turns one run of velmora_bench (--benchmark_out, JSON) into one table of
ratios against the peers measured in the same run. With repetitions, the
median of each benchmark is used. Exits 0 whether or not targets are met:
the table says which are."""

import json
import sys


def load(path):
    with open(path) as f:
        data = json.load(f)
    runs = {}
    medians = {}
    for b in data["benchmarks"]:
        if b.get("error_occurred"):
            sys.exit(f"{b['name']}: {b.get('error_message', 'failed')}")
        name = b.get("run_name", b["name"])
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[name] = b
        else:
            runs.setdefault(name, b)
    runs.update(medians)
    return data.get("context", {}), runs


def ns(b):
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
    return b["real_time"] * scale


def find(runs, prefix):
    for name, b in runs.items():
        if name == prefix or name.startswith(prefix + "/"):
            return b
    sys.exit(f"missing benchmark {prefix}")


def main():
    context, runs = load(sys.argv[1])
    rows = []

    def row(measure, case, plugin, peer, ratio, target, met):
        rows.append((measure, case, plugin, peer, f"{ratio:.2f}", target, "yes" if met else "NO"))

    inputs = ["twitter", "citm_catalog", "canada"]
    for name in inputs:
        p = find(runs, f"parse/plugin/{name}")["bytes_per_second"] / 1e6
        r = find(runs, f"parse/rapidjson/{name}")["bytes_per_second"] / 1e6
        n = find(runs, f"parse/nlohmann/{name}")["bytes_per_second"] / 1e6
        row("parse+release MB/s", name, f"{p:.0f}", f"RapidJSON {r:.0f}", p / r, ">= 1.0", p / r >= 1.0)
        row("parse+release MB/s", name, f"{p:.0f}", f"nlohmann {n:.0f}", p / n, ">= 3.0", p / n >= 3.0)
    for name in inputs:
        p = find(runs, f"held/plugin/{name}")["held_per_body_byte"]
        r = find(runs, f"held/rapidjson/{name}")["held_per_body_byte"]
        n = find(runs, f"held/nlohmann/{name}")["held_per_body_byte"]
        row("heap held / body", name, f"{p:.2f}x", f"RapidJSON {r:.2f}x (nlohmann {n:.2f}x)", p / r, "<= 1.0",
            p / r <= 1.0)
    for name in inputs:
        pb = find(runs, f"access/plugin/{name}")
        rb = find(runs, f"access/rapidjson/{name}")
        p = ns(pb) / pb["lookups"]
        r = ns(rb) / rb["lookups"]
        row("accessor ns/lookup", name, f"{p:.1f}", f"RapidJSON direct {r:.1f}", p / r, "<= 1.5", p / r <= 1.5)
    for name in inputs:
        pb = find(runs, f"access/plugin/{name}")
        rb = find(runs, f"access/rapidjson_path/{name}")
        p = ns(pb) / pb["lookups"]
        r = ns(rb) / rb["lookups"]
        rows.append(("accessor ns/lookup", name, f"{p:.1f}", f"RapidJSON, same path text {r:.1f}", f"{p / r:.2f}",
                     "(info)", ""))
    for count in (1000, 10000):
        pb = find(runs, f"frame/plugin/{count}")
        f = ns(find(runs, f"frame/floor/{count}")) / 1e3
        p = ns(pb) / 1e3
        allocations = pb["allocations_per_frame"]
        target = "<= 1.5" if count == 10000 else "(info)"
        row("OnFrame pass us", f"{count} open", f"{p:.1f} ({allocations:g} allocs)", f"SendReceiveData loop {f:.1f}",
            p / f, target, (p / f <= 1.5 or count != 10000) and allocations == 0)
    base = ns(find(runs, "tiny_parse/10"))
    for alive in (10000, 100000):
        t = ns(find(runs, f"tiny_parse/{alive}"))
        target = "<= 1.5" if alive == 100000 else "(info)"
        row("tiny parse ns", f"{alive} alive", f"{t:.0f}", f"10 alive {base:.0f}", t / base, target,
            t / base <= 1.5 or alive != 100000)

    header = ("measure", "case", "plugin", "against", "ratio", "target", "met")
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]

    def line(cells):
        return "| " + " | ".join(str(c).ljust(w) for c, w in zip(cells, widths)) + " |"

    print(line(header))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print(line(r))
    origins = [f"{k[len('input.'):]}: {v}" for k, v in sorted(context.items()) if k.startswith("input.")]
    if origins:
        print()
        print("inputs: " + "; ".join(origins))


if __name__ == "__main__":
    main()
