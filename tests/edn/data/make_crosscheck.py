#!/usr/bin/env python3
"""Writes crosscheck.tsv: EDN texts read by the PyPI package edn_format, each
with a structural dump of the value edn_format reads from it.

The C++ test (crosscheck_test.cpp) reads every text with vesk's reader, dumps
the value the same way and compares. Only the subset both readers share is
used: no tags, integers within 64 bits, finite floats, and map keys and set
members that Python does not conflate (1, 1.0 and True are one key there).

Run once with edn_format installed; the output is committed:
    python3 make_crosscheck.py > crosscheck.tsv
"""
import random
import struct

import edn_format
from edn_format import Char, Keyword, Symbol
from edn_format.immutable_dict import ImmutableDict
from edn_format.immutable_list import ImmutableList


class Skip(Exception):
    pass


def dump(v):
    if v is None:
        return "N"
    if isinstance(v, bool):
        return "T" if v else "F"
    if isinstance(v, int):
        if not -(2**63) <= v < 2**63:
            raise Skip
        return "I%d" % v
    if isinstance(v, float):
        if v != v or v in (float("inf"), float("-inf")):
            raise Skip
        return "D" + struct.pack(">d", v).hex()
    if isinstance(v, Char):
        return "C%d" % ord(v)
    if isinstance(v, str):
        return "S" + v.encode("utf-8").hex()
    if isinstance(v, Keyword):
        return "K" + str(v)[1:]
    if isinstance(v, Symbol):
        return "Y" + str(v)
    if isinstance(v, tuple):
        return "L(" + ",".join(dump(x) for x in v) + ")"
    if isinstance(v, (ImmutableList, list)):
        return "V(" + ",".join(dump(x) for x in v) + ")"
    if isinstance(v, (ImmutableDict, dict)):
        return "M(" + ",".join(sorted(dump(k) + "=" + dump(x) for k, x in v.items())) + ")"
    if isinstance(v, (frozenset, set)):
        return "E(" + ",".join(sorted(dump(x) for x in v)) + ")"
    raise Skip


NAMES = ["a", "b", "ns/x", "x-y", "a.b", "*p*", "?q", "<=>", "a1", "com.example/thing", "_", "a#b", "+x"]


def rand_string(r):
    alphabet = ["a", "b", "z", " ", "\"", "\\", "\n", "\t", "\r", "é", "€", "😀", "/", ";", "#", ",", "{", "]"]
    return "".join(r.choice(alphabet) for _ in range(r.randrange(0, 8)))


def rand_float(r):
    kind = r.randrange(5)
    if kind == 0:
        return r.uniform(-1000, 1000)
    if kind == 1:
        return r.choice([0.0, -0.0, 1.0, 0.1, 0.5, 1e-5, 1e-6, 1e15, 1e16, 1e300, 5e-324, 2.2250738585072014e-308])
    if kind == 2:
        return float(r.randrange(-10**6, 10**6))
    if kind == 3:
        return r.uniform(-1, 1) * 10 ** r.randrange(-320, 300)
    return struct.unpack(">d", struct.pack(">Q", r.getrandbits(64)))[0]


def rand_scalar(r):
    kind = r.randrange(9)
    if kind == 0:
        return None
    if kind == 1:
        return r.choice([True, False])
    if kind == 2:
        return r.choice([0, -1, 42, 2**63 - 1, -(2**63), r.randrange(-(2**63), 2**63)])
    if kind == 3:
        f = rand_float(r)
        return f if f == f and abs(f) != float("inf") else 0.5
    if kind == 4:
        return rand_string(r)
    if kind == 5:
        return Keyword(r.choice(NAMES))
    if kind == 6:
        return Symbol(r.choice([n for n in NAMES if n not in ("+x",)]))
    if kind == 7:
        return Char(r.choice("abcXYZ019"))
    return r.randrange(-1000, 1000)


def rand_value(r, depth):
    if depth == 0 or r.random() < 0.35:
        return rand_scalar(r)
    kind = r.randrange(4)
    n = r.randrange(0, 5)
    if kind == 0:
        return tuple(rand_value(r, depth - 1) for _ in range(n))
    if kind == 1:
        return ImmutableList([rand_value(r, depth - 1) for _ in range(n)])
    if kind == 2:
        keys = r.choice([lambda: Keyword(r.choice(NAMES)), lambda: rand_string(r), lambda: r.randrange(-50, 50)])
        return ImmutableDict({keys(): rand_value(r, depth - 1) for _ in range(n)})
    members = r.choice([lambda: Keyword(r.choice(NAMES)), lambda: rand_string(r), lambda: r.randrange(-50, 50)])
    return frozenset(members() for _ in range(n))


HANDWRITTEN = [
    "nil", "true", "false", "0", "-0", "+5", "-9223372036854775808", "9223372036854775807",
    "1.5", "-2.25e-3", "1E10", "1e-400", "0.0", "-0.0", "6.02e23",
    "\"\"", "\"a\\nb\\tc\\\\d\\\"e\"", "\"\\u00e9\\u20AC\"", "\"é€😀\"",
    ":a", ":ns/name", ":a.b/c-d", "sym", "ns/sym", "-", "+", "/", ".5", "-.x",
    "\\a", "\\newline", "\\space", "\\tab", "\\return", "\\u0041", "\\,",
    "()", "[]", "{}", "#{}", "(1 (2 (3)))", "[1 [2 [3]]]", "{:a {:b {:c 1}}}",
    "[1,2,,3]", "[1 ; comment\n 2]", "[1 #_ 2 3]", "#_ 1 2", "(a b c)", "{\"k\" 1 :k 2 3 4}",
    "#{1 2 3}", "#{:a :b}", "[\\a\\b]", "[1a]", "[nil/a truex]", "{:a [1 2] :b (3 4)}",
]


def main():
    r = random.Random(20261212)
    texts = list(HANDWRITTEN)
    for _ in range(400):
        texts.append(edn_format.dumps(rand_value(r, 4)))
    seen = set()
    for text in texts:
        if text in seen:
            continue
        seen.add(text)
        try:
            value = edn_format.loads(text)
            d = dump(value)
        except Skip:
            continue
        except Exception:
            continue
        print(text.encode("utf-8").hex() + "\t" + d)


if __name__ == "__main__":
    main()
