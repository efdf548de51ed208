#!/usr/bin/python3
"""Times commands in alternation: each round runs every command once, in the order given, so
that what the machine does meanwhile (another tenant, a frequency change) falls on all of
them alike. Writes hyperfine's JSON layout (results[].command, mean, median, times) and, for
every command after the first, the median over the rounds of its time divided by the
first's. Usage: alternate.py [--warmup K] [--runs N] --export-json FILE NAME COMMAND ..."""

import argparse
import json
import shlex
import statistics
import subprocess
import time

SHELL_SYNTAX = set("|>&;<'\"$*")


def run(command):
    """Seconds the command takes; through sh only when it uses the shell's syntax. A failing
    command is an error, as in hyperfine without -i. The descriptors are not closed one by
    one in the child, which would cost milliseconds of a short command's time."""
    shell = bool(SHELL_SYNTAX & set(command))
    start = time.perf_counter()
    subprocess.run(command if shell else shlex.split(command), shell=shell, check=True, stdout=subprocess.DEVNULL,
                   close_fds=False)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--warmup", type=int, default=1)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--export-json", required=True)
    parser.add_argument("pairs", nargs="+", help="NAME COMMAND ...")
    options = parser.parse_args()
    if len(options.pairs) % 2:
        parser.error("a name and a command for each command")
    names, commands = options.pairs[0::2], options.pairs[1::2]
    for _ in range(options.warmup):
        for command in commands:
            run(command)
    times = {name: [] for name in names}
    for _ in range(options.runs):
        for name, command in zip(names, commands):
            times[name].append(run(command))
    first = times[names[0]]
    results = [{"command": name, "mean": statistics.mean(times[name]), "median": statistics.median(times[name]),
                "times": times[name]} for name in names]
    ratios = {name: statistics.median(t / f for t, f in zip(times[name], first)) for name in names[1:]}
    with open(options.export_json, "w") as out:
        json.dump({"results": results, "ratios": ratios}, out)


if __name__ == "__main__":
    main()
