"""Every reaction of the shared patent set composed with its own reverse, in both orders.

    PYTHONPATH=build/python python bench/compose_shared.py [--data DIR] [--limit N]

Each line of molecules/uspto1000.rsmi is read as a reaction SMILES with its
agents dropped (reactants>>products); a line the reader fails on internally
(RuntimeError) is an internal failure too. A reaction that reads is reversed and
composed with its reverse both ways, `r.compose(r.reverse())` and
`r.reverse().compose(r)`. Every composition ends in a list of composites or in
an error of vesk's that names its cause (the composition budget among them);
an internal failure (RuntimeError) is counted apart and listed, and makes the
script exit with status 1.

Printed: how many lines read and how many were refused (by exception class),
then per order how many compositions gave composites, how many gave an empty
list, how many raised each class of error (with the first message of each),
the total of composites, and the time of the compositions.
"""

from __future__ import annotations

import argparse
import collections
import os
import pathlib
import sys
import time

from vesk import Reaction

ROOT = pathlib.Path(__file__).resolve().parents[1]


def data_dir(given: str | None) -> pathlib.Path:
    if given:
        return pathlib.Path(given)
    env = os.environ.get("VESK_SHARED_DATA_DIR")
    return pathlib.Path(env) if env else ROOT.parent / "shared" / "data"


def reactions(path: pathlib.Path, limit: int | None):
    """(id, text, reaction or the exception) of each line, agents dropped."""
    with open(path) as f:
        for n, line in enumerate(f):
            if limit is not None and n >= limit:
                return
            parts = line.split()
            if len(parts) < 2:
                continue
            reactants, _agents, products = parts[1].split(">")
            text = reactants + ">>" + products
            try:
                yield parts[0], text, Reaction.from_reaction_smiles(text)
            except Exception as e:  # noqa: BLE001 - refusals are counted by class
                yield parts[0], text, e


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", help="the shared data directory (default: $VESK_SHARED_DATA_DIR or ../shared/data)")
    parser.add_argument("--limit", type=int, help="only the first N lines")
    args = parser.parse_args()

    read = 0
    refused: collections.Counter[str] = collections.Counter()
    outcomes = {"r.compose(r.reverse())": collections.Counter(), "r.reverse().compose(r)": collections.Counter()}
    first_message: dict[tuple[str, str], str] = {}
    composites = collections.Counter()
    internal: list[str] = []
    elapsed = 0.0
    for rid, text, r in reactions(data_dir(args.data) / "molecules" / "uspto1000.rsmi", args.limit):
        if isinstance(r, Exception):
            refused[type(r).__name__] += 1
            if type(r) is RuntimeError:
                internal.append(f"{rid} read: {r} ({text})")
            continue
        read += 1
        start = time.perf_counter()
        try:
            back = r.reverse()
        except Exception as e:  # noqa: BLE001 - every outcome is counted
            for order in outcomes:
                outcomes[order]["reverse: " + type(e).__name__] += 1
            if type(e) is RuntimeError:
                internal.append(f"{rid} reverse: {e}")
            continue
        for order, (first, second) in zip(outcomes, ((r, back), (back, r))):
            try:
                got = first.compose(second)
            except Exception as e:  # noqa: BLE001
                name = type(e).__name__
                outcomes[order][name] += 1
                first_message.setdefault((order, name), str(e))
                if type(e) is RuntimeError:
                    internal.append(f"{rid} {order}: {e} ({text})")
                continue
            outcomes[order]["composites" if got else "empty list"] += 1
            composites[order] += len(got)
        elapsed += time.perf_counter() - start

    print(f"read {read}, refused {sum(refused.values())}: {dict(sorted(refused.items()))}")
    for order, counts in outcomes.items():
        print(f"{order}: {dict(sorted(counts.items()))}, {composites[order]} composites in all")
        for (o, name), message in sorted(first_message.items()):
            if o == order:
                print(f"    {name}, e.g.: {message}")
    print(f"internal failures: {len(internal)}")
    for line in internal:
        print("    " + line)
    print(f"time of reversal and composition: {elapsed:.1f} s")
    return 1 if internal else 0


if __name__ == "__main__":
    sys.exit(main())
