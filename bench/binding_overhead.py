"""Call overhead of the binding core, measured on the test module's sample
classes (methods, properties, constructors, slots, converters).

    PYTHONPATH=build/python python3 bench/binding_overhead.py
    PYTHONPATH=build/python python3 bench/binding_overhead.py --against DIR

With --against, the same calls run a second time against the _vesk_testing
module found in DIR (an earlier build, say), and the table shows both and
their ratio (this build / the other)."""

import argparse
import json
import os
import subprocess
import sys
import timeit

CASES = [
    ("method, no args", "c.get()"),
    ("method, one int", "c.set(5)"),
    ("method, 4 params + defaults", "c.configure(1, c='x')"),
    ("static method", "Cell.make(3)"),
    ("property get", "c.value"),
    ("property set", "c.value = 4"),
    ("constructor Cell(1)", "Cell(1)"),
    ("variant ctor Rect(1, 2)", "Rect(1, 2)"),
    ("variant field r._0", "r._0"),
    ("variant r[1]", "r[1]"),
    ("hash(variant)", "hash(r)"),
    ("variant ==", "r == r2"),
    ("function to_i64(5)", "t.to_i64(5)"),
    ("function int_list(10 ints)", "t.int_list(xs)"),
    ("union arg shape_like(3)", "t.shape_like(3)"),
    ("enum member color(1)", "t.color(1)"),
]

SETUP = """
import _vesk_testing as t
Cell, Rect = t.Cell, t.Shape.Rect
c = Cell(1)
r, r2 = Rect(1, 2), Rect(1, 2)
xs = list(range(10))
"""


def measure():
    out = {}
    for name, stmt in CASES:
        timer = timeit.Timer(stmt, SETUP)
        n, _ = timer.autorange()
        best = min(timer.repeat(repeat=7, number=n)) / n
        out[name] = best * 1e9
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--against", help="a directory holding another build of _vesk_testing")
    parser.add_argument("--json", action="store_true", help="print the figures as JSON only")
    args = parser.parse_args()
    mine = measure()
    if args.json:
        print(json.dumps(mine))
        return
    if not args.against:
        for name, ns in mine.items():
            print(f"{name:32s} {ns:8.1f} ns")
        return
    env = dict(os.environ)
    env["PYTHONPATH"] = args.against + os.pathsep + env.get("PYTHONPATH", "")
    other = json.loads(subprocess.run([sys.executable, __file__, "--json"], env=env, check=True,
                                      capture_output=True, text=True).stdout)
    print(f"{'call':32s} {'this':>9s} {'other':>9s} {'ratio':>6s}")
    for name, ns in mine.items():
        print(f"{name:32s} {ns:7.1f}ns {other[name]:7.1f}ns {ns / other[name]:6.2f}")


if __name__ == "__main__":
    main()
