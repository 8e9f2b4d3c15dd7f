#!/usr/bin/env python3
"""Runs every unit test program whole, shuffled and repeated in one process, and lists what fails.

ctest starts a test program once per case, so a case that depends on what another case left in
the process (a skin, a hook, a loaded library, a static) or that leaves behind what it needs fresh
next time passes there and fails for a developer who runs the program whole. This runs each
program that ctest labels "unit" with --gtest_shuffle and --gtest_repeat together under each seed
given (each pass in an order of its own, so a case meets what any other case, itself included,
left behind), in the environment and folder ctest gives it, and names the failing cases. Each run
is printed as it ends.

usage: tools/unit_order.py [--build build] [--seeds 1,2,3,4,5] [--repeat 2] [--jobs 4]
                           [--only REGEX] [--keep DIR]
Exit status 0 when everything passed. --keep writes each failing run's output into DIR.
"""
import argparse
import collections
import concurrent.futures
import json
import os
import re
import subprocess
import sys


def unit_programs(build):
    """{program: (working folder, environment, [case names])} of ctest's unit-labelled gtest cases."""
    listing = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, check=True,
                             capture_output=True, text=True).stdout
    programs = {}
    everything = collections.Counter()
    for test in json.loads(listing)["tests"]:
        command = test.get("command") or []
        if not any(arg.startswith("--gtest_filter=") for arg in command):
            continue
        everything[command[0]] += 1
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        if "unit" not in properties.get("LABELS", []):
            continue
        env = dict(os.environ)
        for item in properties.get("ENVIRONMENT", []):
            name, _, value = item.partition("=")
            env[name] = value
        for item in properties.get("ENVIRONMENT_MODIFICATION", []):
            name, _, change = item.partition("=")
            action, _, value = change.partition(":")
            if action == "set":
                env[name] = value
            elif action == "unset":
                env.pop(name, None)
        entry = programs.setdefault(command[0], (properties.get("WORKING_DIRECTORY", build), env, []))
        entry[2].append(test["name"])
    # A program whose cases are not all unit runs only its unit cases.
    return {program: (cwd, env, cases if len(cases) < everything[program] else None)
            for program, (cwd, env, cases) in programs.items()}


def run(program, cwd, env, cases, mode_args, timeout):
    args = [program, "--gtest_also_run_disabled_tests", "--gtest_color=no"] + mode_args
    if cases:
        args.append("--gtest_filter=" + ":".join(cases))
    try:
        done = subprocess.run(args, cwd=cwd, env=env, capture_output=True, text=True,
                              errors="replace", timeout=timeout)
        output, status = done.stdout + done.stderr, done.returncode
    except subprocess.TimeoutExpired as expired:
        output = expired.stdout or ""  # (bytes, whatever `text` says)
        if isinstance(output, bytes):
            output = output.decode(errors="replace")
        status = "timed out"
    failed = sorted(set(re.findall(r"^\[  FAILED  \] (\S+\.\S+?)(?:,| \(|$)", output, re.M)))
    if status != 0 and not failed:
        started = re.findall(r"^\[ RUN      \] (\S+)", output, re.M)
        failed = [f"(ended {status} in {started[-1] if started else 'its start'})"]
    return status, failed, output


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--seeds", default="1,2,3,4,5")
    parser.add_argument("--repeat", type=int, default=2, help="passes over the cases in each run")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--only", default="", help="programs whose path matches this")
    parser.add_argument("--timeout", type=int, default=1800)
    parser.add_argument("--keep", help="folder for the output of failing runs")
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    programs = {p: v for p, v in unit_programs(build).items() if re.search(options.only, p)}
    modes = [["--gtest_shuffle", f"--gtest_repeat={options.repeat}", f"--gtest_random_seed={seed}"]
             for seed in options.seeds.split(",")]
    failing_programs = set()
    failing_cases = set()
    with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
        jobs = {pool.submit(run, program, cwd, env, cases, mode, options.timeout): (program, " ".join(mode))
                for program, (cwd, env, cases) in sorted(programs.items()) for mode in modes}
        print(f"{len(programs)} programs, {len(jobs)} runs", flush=True)
        for done, job in enumerate(concurrent.futures.as_completed(jobs), 1):
            program, mode = jobs[job]
            status, failed, output = job.result()
            name = os.path.relpath(program, build)
            if status == 0:
                print(f"[{done}/{len(jobs)}] ok {name} {mode}", flush=True)
                continue
            failing_programs.add(name)
            failing_cases.update((name, case) for case in failed)
            print(f"[{done}/{len(jobs)}] FAILED {name} {mode}: {' '.join(failed)}", flush=True)
            if options.keep:
                os.makedirs(options.keep, exist_ok=True)
                file = re.sub(r"[^\w.=-]+", "_", f"{name}_{mode}") + ".log"
                with open(os.path.join(options.keep, file), "w") as log:
                    log.write(output)
    print(f"{len(failing_programs)} of {len(programs)} programs failed, "
          f"{len(failing_cases)} cases")
    return 1 if failing_programs else 0


if __name__ == "__main__":
    sys.exit(main())
