"""A snapshot of the documents vesk writes of the shared sets, as they read back, and of what each reader says of them.

    python bench/documents_snapshot.py OUT_DIR [--data DIR] [--sets NAME ...] [--processes N]
    python bench/documents_snapshot.py --compare DIR_A DIR_B [--show N]

A tool for reviewers, not a test: take a snapshot with the build of the base branch and one with the changed
branch, then compare (the compare form is that of bench/answers_snapshot.py).

    PYTHONPATH=/path/to/base/build/python python3 bench/documents_snapshot.py /tmp/documents_base
    PYTHONPATH=build/python python3 bench/documents_snapshot.py /tmp/documents_new
    python3 bench/documents_snapshot.py --compare /tmp/documents_base /tmp/documents_new

One file per set, one line per molecule (every *.smi of the data folder and queries.txt) or reaction
(uspto1000.rsmi as written, and again with its agents left out, `reactants>>products`, in uspto1000_no_agents),
tab-separated: the line's number in the set (from 1, blank lines skipped), the text and its name,
then `key=value` fields:

- `read`: the error class and message when the SMILES reader refuses the line (no other field follows);
- `doc`: the first 16 hex digits of the SHA-1 of the document `render` writes (a molecule's, or a reaction's);
- `back`: `same` when the document parses back equal and renders to the same text, else what differs;
- `span`, `span_back`: the same for the reaction's span (`to_reaction_span`), reactions only;
- `as_smiles`, `as_reaction_smiles`: what Molecule.from_smiles and Reaction.from_reaction_smiles say of the
  document (the reader they name);
- `as_reaction`, `as_molecule`: what Reaction.parse says of a molecule document, Molecule.parse of a reaction
  document;
- `span_as_smiles`, `span_as_reaction_smiles`, `span_as_molecule`: what the SMILES readers and Molecule.parse say of
  the span document.

With 3 processes a snapshot of every set takes a few minutes.
"""

import argparse
import hashlib
import multiprocessing
import pathlib
import sys
import time

from answers_snapshot import DEFAULT_DATA, _error, chunks, compare, read_lines


def digest(text: str) -> str:
    return hashlib.sha1(text.encode()).hexdigest()[:16]


def said(call, text: str) -> str:
    """What `call(text)` says: `reads` when it reads the text, else its error."""
    try:
        call(text)
    except Exception as e:  # noqa: BLE001 - the refusal is the answer
        return _error(e)
    return "reads"


def read_back(cls, value, text: str) -> str:
    try:
        again = cls.parse(text)
    except Exception as e:  # noqa: BLE001 - a document vesk wrote that does not read is the answer
        return _error(e)
    if again != value:
        return "another value"
    written = again.render()
    return "same" if written == text else f"renders as {digest(written)}"


def molecule_line(item: tuple[int, str, str]) -> str:
    from vesk import Molecule, Reaction

    index, smiles, name = item
    head = f"{index}\t{smiles} {name}".rstrip()
    try:
        m = Molecule.from_smiles(smiles)
        doc = m.render()
    except Exception as e:  # noqa: BLE001 - the refusal is the answer
        return f"{head}\tread={_error(e)}"
    fields = {
        "doc": digest(doc),
        "back": read_back(Molecule, m, doc),
        "as_smiles": said(Molecule.from_smiles, doc),
        "as_reaction_smiles": said(Reaction.from_reaction_smiles, doc),
        "as_reaction": said(Reaction.parse, doc),
    }
    return head + "".join(f"\t{k}={v}" for k, v in fields.items())


def reaction_line(item: tuple[int, str, str]) -> str:
    from vesk import Molecule, Reaction, ReactionSpan

    index, smiles, name = item
    head = f"{index}\t{smiles} {name}".rstrip()
    try:
        r = Reaction.from_reaction_smiles(smiles)
        doc = r.render()
        span = r.to_reaction_span()
        span_doc = span.render()
    except Exception as e:  # noqa: BLE001 - the refusal is the answer
        return f"{head}\tread={_error(e)}"
    fields = {
        "doc": digest(doc),
        "back": read_back(Reaction, r, doc),
        "span": digest(span_doc),
        "span_back": read_back(ReactionSpan, span, span_doc),
        "as_smiles": said(Molecule.from_smiles, doc),
        "as_reaction_smiles": said(Reaction.from_reaction_smiles, doc),
        "as_molecule": said(Molecule.parse, doc),
        "span_as_smiles": said(Molecule.from_smiles, span_doc),
        "span_as_reaction_smiles": said(Reaction.from_reaction_smiles, span_doc),
        "span_as_molecule": said(Molecule.parse, span_doc),
    }
    return head + "".join(f"\t{k}={v}" for k, v in fields.items())


def molecule_chunk(chunk):
    return [molecule_line(item) for item in chunk]


def reaction_chunk(chunk):
    return [reaction_line(item) for item in chunk]


def reaction_lines(path: pathlib.Path, agents: bool = True) -> list[tuple[int, str, str]]:
    """(number, reaction SMILES, id) of each non-empty line of an `id SMILES` file; without `agents`, the reaction
    with its agents left out (`reactants>>products`), which vesk reads far more often."""
    out = []
    for line in path.read_text().splitlines():
        parts = line.split()
        if parts:
            smiles = parts[1] if len(parts) > 1 else ""
            sides = smiles.split(">")
            if not agents and len(sides) == 3:
                smiles = f"{sides[0]}>>{sides[2]}"
            out.append((len(out) + 1, smiles, parts[0]))
    return out


def snapshot(args) -> int:
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    jobs = [(p.stem, molecule_chunk, [(i + 1, s, n) for i, (s, n) in enumerate(read_lines(p))])
            for p in sorted(args.data.glob("*.smi")) + [args.data / "queries.txt"]]
    for p in sorted(args.data.glob("*.rsmi")):
        jobs.append((p.stem, reaction_chunk, reaction_lines(p)))
        jobs.append((f"{p.stem}_no_agents", reaction_chunk, reaction_lines(p, agents=False)))
    wanted = set(args.sets or [])
    start = time.perf_counter()
    with multiprocessing.Pool(args.processes) as pool:
        for name, work, items in jobs:
            if wanted and name not in wanted:
                continue
            t0 = time.perf_counter()
            lines = [line for part in pool.imap(work, chunks(items, 100)) for line in part]
            (out / f"{name}.txt").write_text("\n".join(lines) + "\n")
            print(f"{name:<20} {len(lines):>7} lines {time.perf_counter() - t0:>8.1f} s", flush=True)
    print(f"{'total':<20} {'':>13} {time.perf_counter() - start:>8.1f} s")
    return 0


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    ap.add_argument("out", nargs="?", help="folder the snapshot is written to")
    ap.add_argument("--compare", nargs=2, metavar=("DIR_A", "DIR_B"), help="compare two snapshots")
    ap.add_argument("--show", type=int, default=10**9, help="at most this many differing lines per set")
    ap.add_argument("--data", type=pathlib.Path, default=DEFAULT_DATA, help="the molecule and reaction sets")
    ap.add_argument("--sets", nargs="*", help="only these sets (file stems)")
    ap.add_argument("--processes", type=int, default=3, choices=range(1, 5), help="worker processes (1 to 4)")
    args = ap.parse_args()
    if args.compare:
        return compare(pathlib.Path(args.compare[0]), pathlib.Path(args.compare[1]), args.show)
    if not args.out:
        ap.error("give OUT_DIR or --compare DIR_A DIR_B")
    return snapshot(args)


if __name__ == "__main__":
    sys.exit(main())
