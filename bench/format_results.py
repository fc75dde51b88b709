#!/usr/bin/env python3
"""Turns one run of velmora_bench (--benchmark_out, JSON) into its tables: the
ratios against the peers measured in the same run, each fast path against its
plain form, what one frame with a 20 MiB body costs, and what a frame costs
by body size and shape. With
repetitions, the median of each benchmark is used. A row whose benchmarks
were filtered out says "not run", and so does a table none of whose
benchmarks ran; a row whose benchmark failed says why. Exits 0 whether or
not targets are met: the tables are a report.

With --plot-data, prints instead the frames by body size as gnuplot data
blocks, one per shape (scripts/plot_frame_cost.sh draws them); with
--frame-sizes, only their table and what makes the run doubtful."""

import json
import os
import sys


class NotRun(Exception):
    pass


class Failed(Exception):
    pass


def load(path):
    with open(path) as f:
        data = json.load(f)
    runs = {}
    medians = {}
    errors = {}
    for b in data["benchmarks"]:
        name = b.get("run_name", b["name"])
        if b.get("error_occurred"):
            errors.setdefault(name, b.get("error_message", "failed"))
        elif b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[name] = b
        else:
            runs.setdefault(name, b)
    runs.update(medians)
    return data, runs, errors


def ns(b):
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
    return b["real_time"] * scale


def finder(runs, errors):
    """find(prefix): the result of the benchmark named prefix or prefix/...;
    raises NotRun or Failed."""

    def find(prefix):
        def matches(name):
            return name == prefix or name.startswith(prefix + "/")

        for name, message in errors.items():
            if matches(name):
                raise Failed(f"{name}: {message}")
        for name, b in runs.items():
            if matches(name):
                return b
        raise NotRun(prefix)

    return find


def main():
    mode = sys.argv[1] if sys.argv[1:2] in (["--plot-data"], ["--frame-sizes"]) else None
    data, runs, errors = load(sys.argv[2 if mode else 1])
    find = finder(runs, errors)
    if mode == "--plot-data":
        print_plot_data(find)
        return
    if mode == "--frame-sizes":
        print_table(*frame_size_table(find))
        print()
        print_warnings(data, runs, [])
        return
    tally = {"yes": 0, "NO": 0, "not run": 0, "failed": 0}
    warnings = []
    # Each table is (title, header, rows, whether any of its benchmarks ran).
    tables = [ratio_table(find, tally, warnings, data.get("context", {})), fast_path_table(data, find, warnings),
              frame_table(find, tally), frame_size_table(find)]
    for index, table in enumerate(tables):
        if index:
            print()
        print_table(*table)

    context = data.get("context", {})
    origins = [f"{k[len('input.'):]}: {v}" for k, v in sorted(context.items()) if k.startswith("input.")]
    if origins:
        print()
        print("inputs: " + "; ".join(origins))
    print_summary(data, runs, tally, warnings)


def ratio_table(find, tally, warnings, context):
    """The ratios against peers. A row whose compute() also gives a spread of
    its ratio adds a warning to warnings when that spread is wider than the
    row's margin to its target; the yyjson rows add one when the bench was
    built without yyjson."""
    rows = []

    # compute() gives (plugin, against, ratio, met), and may add a spread
    # (low, high, what they bound); met is None for an informative row.
    def row(measure, case, target, compute):
        try:
            plugin, against, ratio, met, *spread = compute()
        except NotRun:
            rows.append((measure, case, "not run", "", "", target, ""))
            if target != "(info)":
                tally["not run"] += 1
            return
        except Failed as e:
            rows.append((measure, case, "failed", str(e), "", target, ""))
            tally["failed"] += 1
            return
        shown = "" if met is None else ("yes" if met else "NO")
        if shown and target != "(info)":
            tally[shown] += 1
        rows.append((measure, case, plugin, against, ratio_text(ratio, target), target, shown))
        bound = target_bound(target)
        if spread and bound is not None:
            low, high, what = spread[0]
            if high - low > abs(bound - ratio):
                warnings.append(
                    f"warning: the {measure} row ({case}) spread over {low:.2f} to {high:.2f} ({what}), wider "
                    f"than its margin from {ratio:.2f} to its target ({target}): its verdict may differ from run "
                    "to run; run it again when the machine is quieter.")

    inputs = ["twitter", "citm_catalog", "canada"]
    warm, default = "warm_heap", "default_heap"

    def rate(x):
        return f"{x:.0f}" if x >= 100 else f"{x:.1f}"

    # A parse row's MB/s, and in the C library's defaults the pages it
    # faulted in per parse, which is what the heap's trimming costs it.
    def parse_rate(library, name, heap):
        b = find(f"parse/{library}/{name}/{heap}")
        text = rate(b["bytes_per_second"] / 1e6)
        if heap == default and "faults_per_parse" in b:
            text += f" ({b['faults_per_parse']:,.0f} faults)"
        return b["bytes_per_second"] / 1e6, text

    def parse_against(name, peer, label, minimum, heap=warm):
        def compute():
            p, p_text = parse_rate("plugin", name, heap)
            r, r_text = parse_rate(peer, name, heap)
            return p_text, f"{label} {r_text}", p / r, None if minimum is None else p / r >= minimum

        return compute

    def default_against_warm(name):
        def compute():
            d, d_text = parse_rate("plugin", name, default)
            w, w_text = parse_rate("plugin", name, warm)
            return d_text, f"warm heap {w_text}", d / w, d / w >= 0.9

        return compute

    # Against yyjson's immutable read, which leaves strings in place in a
    # copy of the body and gives up indexed access and writes.
    immutable_minimum = {"twitter": 0.75, "citm_catalog": 1.2, "canada": 1.8}
    for name in inputs:
        case = f"{name}, warm heap"
        row("parse+release MB/s", case, ">= 1.0", parse_against(name, "rapidjson", "RapidJSON", 1.0))
        row("parse+release MB/s", case, ">= 3.0", parse_against(name, "nlohmann", "nlohmann", 3.0))
        row("parse+release MB/s", case, ">= 1.5", parse_against(name, "yyjson_mutable", "yyjson mutable", 1.5))
        minimum = immutable_minimum[name]
        row("parse+release MB/s", case, f">= {minimum}", parse_against(name, "yyjson", "yyjson immutable", minimum))
    for name in inputs:
        case = f"{name}, default heap"
        row("parse+release MB/s", case, ">= 0.9", default_against_warm(name))
        row("parse+release MB/s", case, ">= 1.0", parse_against(name, "rapidjson", "RapidJSON", 1.0, default))
        row("parse+release MB/s", case, ">= 3.0", parse_against(name, "nlohmann", "nlohmann", 3.0, default))
        row("parse+release MB/s", case, "(info)", parse_against(name, "yyjson_mutable", "yyjson mutable", None, default))
        row("parse+release MB/s", case, "(info)", parse_against(name, "yyjson", "yyjson immutable", None, default))
    row("parse+release MB/s", "20 MiB tie numbers, warm heap", ">= 1.0",
        parse_against("tie_numbers", "rapidjson_full_precision", "RapidJSON full precision", 1.0))
    row("parse+release MB/s", "20 MiB [0,0,...], warm heap", ">= 2.0",
        parse_against("flat_zeros", "rapidjson", "RapidJSON", 2.0))
    row("parse+release MB/s", "20 MiB of 1 to 4 digit ints, warm heap", ">= 2.0",
        parse_against("flat_small_ints", "rapidjson", "RapidJSON", 2.0))

    def nul_against_letters(nul, letters, label):
        def compute():
            n = ns(find(f"parse/plugin/{nul}/{warm}")) / 1e6
            friendly = ns(find(f"parse/plugin/{letters}/{warm}")) / 1e6
            return f"{n:.1f}", f"{label} {friendly:.1f}", n / friendly, n / friendly <= 2.0

        return compute

    row("parse+release ms", "20 MiB of NUL bytes", "<= 2.0",
        nul_against_letters("nul_string", "letters_string", "20 MiB of letters"))
    row("parse+release ms", "NUL bytes, then an escape", "<= 2.0",
        nul_against_letters("nul_then_escape", "letters_then_escape", "letters, then an escape"))

    # Speed over the peer's, as every ratio of this table unless it says otherwise.
    def script_job(name, peer, label, minimum):
        def compute():
            pb = find(f"script_job/plugin/{name}")
            p = ns(pb) / 1e6
            r = ns(find(f"script_job/{peer}/{name}")) / 1e6
            return f"{p:.2f}", f"{label} {r:.2f}", r / p, r / p >= minimum

        return compute

    for name in inputs:
        try:
            case = f"{name}, {find(f'script_job/plugin/{name}')['reads']:,.0f} reads"
        except (NotRun, Failed):
            case = name
        row("script's whole job ms", case, ">= 1.5", script_job(name, "rapidjson", "RapidJSON", 1.5))
        row("script's whole job ms", case, ">= 1.5", script_job(name, "yyjson", "yyjson", 1.5))

    def held(name):
        def compute():
            p = find(f"held/plugin/{name}")["held_per_body_byte"]
            r = find(f"held/rapidjson/{name}")["held_per_body_byte"]
            n = find(f"held/nlohmann/{name}")["held_per_body_byte"]
            return f"{p:.2f}x", f"RapidJSON {r:.2f}x (nlohmann {n:.2f}x)", p / r, p / r <= 1.0

        return compute

    for name in inputs:
        row("heap held / body", name, "<= 1.0", held(name))

    def peak(name):
        def compute():
            b = find(f"peak/plugin/{name}")
            return (f"{b['peak_bytes'] / 1e6:.1f} MB", f"held after {b['held_bytes'] / 1e6:.1f} MB",
                    b["peak_per_held"], b["peak_per_held"] <= 1.5)

        return compute

    for name, case in [("flat_zeros", "20 MiB [0,0,...]")] + [(n, n) for n in inputs]:
        row("peak heap while reading", case, "<= 1.5", peak(name))

    def resident(after):
        def compute():
            b = find("resident/plugin/300MB")
            before = b["resident_before"] / 2**20
            growth = b[f"growth_after_{after}"] / 2**20
            return f"{before + growth:,.0f} MiB", f"before {before:,.0f} MiB", growth, growth <= 16

        return compute

    row("resident set after", "300 MB body released", "<= 16 MiB", resident("release"))
    row("resident set after", "300 MB body refused at its end", "<= 16 MiB", resident("refusal"))

    def access(name, peer, label, limit):
        def compute():
            pb = find(f"access/plugin/{name}")
            rb = find(f"access/{peer}/{name}")
            p = ns(pb) / pb["lookups"]
            r = ns(rb) / rb["lookups"]
            return f"{p:.1f}", f"{label} {r:.1f}", p / r, None if limit is None else p / r <= limit

        return compute

    for name in inputs:
        row("accessor ns/lookup", name, "<= 1.5", access(name, "rapidjson", "RapidJSON direct", 1.5))
    for name in inputs:
        row("accessor ns/lookup", name, "(info)", access(name, "rapidjson_path", "RapidJSON, same path text", None))

    def lookup_per_key(name):
        b = find(name)
        return ns(b) / b["lookups"]

    def lookups(name, limit):
        def compute():
            p = lookup_per_key(name)
            base = lookup_per_key("lookup/plugin/ordinary/1000")
            return number(p), f"1,000 ordinary keys {number(base)}", p / base, p / base <= limit

        return compute

    row("lookup ns", "500,000 ordinary keys", "<= 1.5", lookups("lookup/plugin/ordinary/500000", 1.5))
    row("lookup ns", "500,000 idNNNNNN keys", "<= 1.5", lookups("lookup/plugin/id/500000", 1.5))
    row("lookup ns", "500,000 number keys", "<= 1.5", lookups("lookup/plugin/number/500000", 1.5))
    row("lookup ns", "100,000 colliding keys", "<= 3.0", lookups("lookup/plugin/colliding/100000", 3.0))
    row("lookup ns", "20,000 colliding keys x3", "<= 3.0", lookups("lookup/plugin/colliding_thrice/20000", 3.0))
    # Keys that share both hashes fall to the order of their bytes: a walk
    # of some fourteen key compares, bounded as the suite once bounded it.
    row("lookup ns", "16,384 of both hashes", "<= 10.0", lookups("lookup/plugin/both_hashes/16384", 10.0))

    # Medians of pairs of batches, spread over the middle half of the pairs'
    # ratios.
    def writes():
        b = find("write/plugin/grow")
        keys = int(b["keys_written"])
        first, last = b["first_write_ns"], b["last_write_ns"]
        reached = "" if keys >= 200000 else f", stopped at {keys:,} keys"
        return (f"{last:.0f} (last 10,000{reached})", f"first 10,000 {first:.0f}", last / first,
                last / first <= 1.5 and keys >= 200000,
                (b["ratio_q1"], b["ratio_q3"], f"the middle half of its {b['pairs']:.0f} pairs"))

    row("jsonSetInt ns/write", "200,000 new keys", "<= 1.5", writes)

    def frame(count, target):
        def compute():
            pb = find(f"frame/plugin/{count}")
            f = ns(find(f"frame/floor/{count}")) / 1e3
            p = ns(pb) / 1e3
            allocations = pb["allocations_per_frame"]
            met = (p / f <= 1.2 or target == "(info)") and allocations == 0
            return f"{p:.1f} ({allocations:g} allocs)", f"SendReceiveData loop {f:.1f}", p / f, met

        return compute

    row("OnFrame pass us", "1000 open", "(info)", frame(1000, "(info)"))
    row("OnFrame pass us", "10000 open", "<= 1.2", frame(10000, "<= 1.2"))

    def tiny(alive, target):
        def compute():
            base = ns(find("tiny_parse/10"))
            t = ns(find(f"tiny_parse/{alive}"))
            return f"{t:.0f}", f"10 alive {base:.0f}", t / base, t / base <= 1.5 or target == "(info)"

        return compute

    row("tiny parse ns", "10000 alive", "(info)", tiny(10000, "(info)"))
    row("tiny parse ns", "100000 alive", "<= 1.5", tiny(100000, "<= 1.5"))

    yyjson = context.get("peer.yyjson", "")
    if yyjson.startswith("absent"):
        warnings.append(f"note: the yyjson rows did not run: the bench was built without yyjson ({yyjson}); "
                        "VELMORA_YYJSON_DIR names where its sources are read from.")
    return ("Ratios against peers measured in the same run:",
            ("measure", "case", "plugin", "against", "ratio", "target", "met"), rows,
            any(r[2] != "not run" for r in rows))


def target_bound(target):
    """1.5 for "<= 1.5", 16 for "<= 16 MiB", 40 for "<= 40x"; None for "(info)"."""
    parts = target.split()
    if len(parts) < 2:
        return None
    bound = parts[1].rstrip("x")
    return float(bound) if bound.replace(".", "").isdigit() else None


def ratio_text(ratio, target):
    """The ratio, or a quantity in the target's unit ("<= 16 MiB")."""
    unit = target.split()[2] if len(target.split()) > 2 else ""
    if unit:
        return f"{ratio:.1f} {unit}"
    if ratio >= 100:
        return f"{ratio:,.0f}"
    text = f"{ratio:.2f}"
    # 0.998 against ">= 1.0" must not read as 1.00.
    if float(text) == target_bound(target):
        text = f"{ratio:.3f}"
    return text


def number(value, decimals=1):
    return f"{value:,.0f}" if value >= 1000 else f"{value:.{decimals}f}"


def print_table(title, header, rows, ran):
    """A table under its title, or the title and "not run" when none of its
    benchmarks ran."""
    print(title)
    print()
    if not ran:
        print("not run: the benchmark filter left out all of its benchmarks")
        return
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]

    def line(cells):
        return "| " + " | ".join(str(c).ljust(w) for c, w in zip(cells, widths)) + " |"

    print(line(header))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print(line(r))


# A fast path stays where it gains this much on the input it exists for,
# unless it costs no more than a line or two of code.
KEPT_GAIN = 1.10


def fast_path_table(data, find, warnings):
    """Each fast path against its plain form, one row for each line of the
    bench's table (bench/fast_paths.cpp, made from cmake/fast_paths.cmake),
    which the run's context lists as fast_path.NN: "benchmark | row it
    mirrors | decides or also | what it does | its plain form". Only a
    deciding row, on the input its path exists for, gets a verdict; a warning
    follows when the middle half of its pairs' gains spans the 10 % mark."""
    lines = sorted((k, v) for k, v in data.get("context", {}).items() if k.startswith("fast_path."))
    rows = []
    previous = None
    for _, line in lines:
        benchmark, mirrored, role, does, plain = line.split(" | ", 4)
        name = benchmark.split("/")[1]
        if name == previous:
            name_cells = ("", "", "")
        else:
            name_cells = (name, does, plain)
        previous = name
        try:
            b = find(benchmark)
        except NotRun:
            rows.append(name_cells + (mirrored, "not run", "", "", ""))
            continue
        except Failed as e:
            rows.append(name_cells + (mirrored, "failed", str(e), "", ""))
            continue

        def cell(side):
            text = duration_text(b[f"{side}_ns"])
            if "loop_ns" in b:
                text += f" ({b[f'{side}_ns'] / b['loop_ns']:.2f}x the loop)"
            return text

        gain, low, high = b["gain"], b["gain_q1"], b["gain_q3"]
        verdict = "(info)"
        if role == "decides":
            verdict = "keep" if gain >= KEPT_GAIN else "GOES: gains under 10 %"
            if low < KEPT_GAIN <= high:
                warnings.append(
                    f"warning: the fast path {name} ({mirrored}) gained {low:.2f}x to {high:.2f}x over the middle "
                    f"half of its {b['pairs']:.0f} pairs, across the 10 % mark: its verdict may differ from run to "
                    "run; run it again when the machine is quieter.")
        rows.append(name_cells + (mirrored, cell("fast"), cell("plain"), f"{gain:.2f}x", verdict))
    return ("Each fast path against its plain form, a build of the plugin with just that path off, both loaded "
            "as a server loads them and timed in alternating batches on the input the path exists for: time "
            "per operation (a frame's also against the host's polling loop over the same records), and the "
            "median of the pairs' gains, plain over fast. A fast path that gains under 10 % there goes, unless "
            "it costs no more than a line or two of code:",
            ("fast path", "what it does", "plain form", "input", "fast", "plain", "gain", "verdict"), rows,
            any(r[4] != "not run" for r in rows))


def frame_table(find, tally):
    """Each frame's time against one memcpy of the body; a shape with a
    target is held to it (time over memcpy's, at most)."""
    shapes = [("flat_zeros", "[0,0,...]", 40), ("nul_string", "string of NUL bytes", 3),
              ("letters_string", "string of letters", 3), ("twitter", "twitter-like (twitter.json repeated)", 12),
              ("big_object", "object of player_N keys", None), ("tie_numbers", "tie numbers", None)]
    try:
        copy = ns(find("frame/memcpy")) / 1e6
    except (NotRun, Failed):
        copy = None
    rows = []
    for name, body, most in shapes:
        target = "(info)" if most is None else f"<= {most}x"
        try:
            t = ns(find(f"frame/body/{name}")) / 1e6
        except NotRun:
            rows.append((body, "not run", "", "", target, ""))
            if most is not None:
                tally["not run"] += 1
            continue
        except Failed as e:
            rows.append((body, f"failed: {e}", "", "", target, ""))
            tally["failed"] += 1
            continue
        met = ""
        if copy and most is not None:
            met = "yes" if t / copy <= most else "NO"
            tally[met] += 1
        elif most is not None:
            tally["not run"] += 1
        rows.append((body, number(t), f"{t / copy:.0f}x" if copy else "memcpy not run", f"{t / 50:.1f}", target, met))
    rows.append(("memcpy of 20 MiB", number(copy) if copy else "not run", "1x" if copy else "", "", "", ""))
    return ("One OnFrame in which a 20 MiB body arrives (its JSON completion parses it in that frame), in the C "
            "library's default heap, against one memcpy of the body into memory already faulted in:",
            ("20 MiB body", "frame ms", "against memcpy", "frames of 50 ms (20/s)", "target", "met"), rows,
            any(r[1] != "not run" for r in rows))


# The shapes of frame/size/SHAPE/BYTES, as the table and the plot name them.
SIZED_SHAPES = [("twitter", "twitter-like"), ("canada", "canada-like"), ("flat_zeros", "flat array [0,0,...]"),
                ("letters_string", "one long string"), ("big_object", "object of many keys"),
                ("tie_numbers", "20-digit numbers near rounding ties")]
SIZES = [1000, 3000, 10000, 30000, 100000, 300000, 1000000, 3000000, 10000000, 20000000]


def size_text(size):
    for unit, scale in (("MB", 1e6), ("KB", 1e3)):
        if size >= scale:
            return f"{size / scale:g} {unit}"
    return f"{size} B"


def duration_text(nanoseconds):
    if nanoseconds < 1e3:
        return f"{nanoseconds:.3g} ns"
    return f"{nanoseconds / 1e3:.3g} us" if nanoseconds < 1e6 else f"{nanoseconds / 1e6:.3g} ms"


def frame_size_table(find):
    rows = []
    for size in SIZES:
        cells = [size_text(size)]
        for name, _ in SIZED_SHAPES:
            try:
                cells.append(duration_text(ns(find(f"frame/size/{name}/{size}"))))
            except NotRun:
                cells.append("not run")
            except Failed as e:
                cells.append(f"failed: {e}")
        rows.append(tuple(cells))
    return ("One OnFrame in which a JSON body of each size arrives (a frame has 50 ms at 20 frames a second, "
            "16.7 ms at 60; scripts/plot_frame_cost.sh draws this table):",
            ("body",) + tuple(label for _, label in SIZED_SHAPES), rows,
            any(cell != "not run" for r in rows for cell in r[1:]))


def print_plot_data(find):
    """One gnuplot data block per shape that ran: its label, then body bytes
    and frame ms; blocks apart by two blank lines."""
    blocks = []
    for name, label in SIZED_SHAPES:
        points = []
        for size in SIZES:
            try:
                b = find(f"frame/size/{name}/{size}")
            except (NotRun, Failed):
                continue
            points.append(f"{b['body_bytes']:.0f}\t{ns(b) / 1e6:.6g}")
        if points:
            blocks.append(f'"{label}"\t""\n' + "\n".join(points))
    if not blocks:
        sys.exit("format_results.py: no frame/size benchmark in this run")
    print("\n\n\n".join(blocks))


def descheduled(runs):
    """Timed benchmarks whose wall time ran well past their CPU time: another
    process shared their core. The memory benchmarks measure bytes, and the
    peak one works on a thread of its own, so their times say nothing."""
    late = []
    for name, b in sorted(runs.items()):
        if name.startswith(("held/", "peak/")) or not b.get("cpu_time"):
            continue
        # A benchmark that times part of each iteration by hand measures its
        # share over the whole loop itself.
        share = b.get("wall_per_cpu") or b["real_time"] / b["cpu_time"]
        if share > 1.1:
            late.append((name, share))
    return late


def print_summary(data, runs, tally, warnings):
    print()
    counts = ", ".join(f"{n} {k}" for k, n in tally.items() if n)
    print(f"targets: {counts}. This table is a report: a NO fails nothing, and the script exits 0.")
    print_warnings(data, runs, warnings)


def print_warnings(data, runs, warnings):
    """What makes a run's figures doubtful: one repetition, a busy machine, a
    shared core, and the rows' own warnings."""
    context = data.get("context", {})
    repetitions = max((b.get("repetitions", 1) for b in data["benchmarks"]), default=1)
    if repetitions <= 1:
        print("warning: a single repetition; ratios move by tens of percent between such runs "
              "(BENCH_REPETITIONS=5 for medians).")
    cores = context.get("num_cpus") or os.cpu_count() or 1
    loads = [load for load in (context.get("load_avg") or [])[:1]]
    loads.append(os.getloadavg()[0])
    if max(loads) > cores:
        print(f"warning: the machine was busy (load average {max(loads):.1f} on {cores} cores); "
              "ratios move by tens of percent then.")
    late = descheduled(runs)
    if late:
        worst = max(share for _, share in late)
        print(f"warning: {len(late)} benchmarks shared their core with another process (wall time up to "
              f"{worst:.1f}x their CPU time): {', '.join(name for name, _ in late)}. Their rows are not "
              "to be trusted; run again when the core is free, or on another with BENCH_CPU.")
    for warning in warnings:
        print(warning)


if __name__ == "__main__":
    main()
