import random
import subprocess
import sys
import textwrap

import pytest

from vesk import _native
from vesk._native import ArithExpr as A, ContradictionError, MemOp, NumForm as N, PredExpr as P, RelOp

NS = vars(_native)


def test_arith_expr_edges():
    assert A.Sum([]).normalize() == A.Lit(0) and A.Product([]).normalize() == A.Lit(1)
    assert len(A.Sum([])) == 1
    assert A.Sum([A.Var("x"), A.Lit(2), A.Lit(3)]).normalize() == A.Sum([A.Lit(5), A.Var("x")])
    assert A.Lit(-5).normalize() == A.Neg(A.Lit(5))
    assert A.Lit(-5) != A.Neg(A.Lit(5)) and A.Lit(-5).equiv(A.Neg(A.Lit(5)))
    assert A.Neg(A.Neg(A.Var("x"))).normalize() == A.Var("x")
    assert A.Div(A.Lit(-7), A.Lit(2)).normalize() == A.Neg(A.Lit(3))
    assert A.Rem(A.Lit(-7), A.Lit(2)).normalize() == A.Neg(A.Lit(1))
    assert A.Div(A.Lit(1), A.Lit(0)).normalize() == A.Div(A.Lit(1), A.Lit(0))
    assert A.Product([A.Lit(0), A.Var("x")]).normalize() == A.Lit(0)
    assert A.Lit(True) == A.Lit(1) and A.Lit(3) != 3 and not (A.Lit(3) == 3)
    with pytest.raises(TypeError):
        A.Lit(1) < A.Lit(2)
    e = A.Var("e")
    assert A.Neg(e)._0 is e and A.Sum([e])._0[0] is e
    s = A.Sum([e, e])
    assert s._0 is not s._0 and s.normalize() == A.Sum([A.Var("e"), A.Var("e")])
    assert len(A.Div(e, e)) == 2 and A.Div(e, A.Lit(1))[1] == A.Lit(1)
    with pytest.raises(IndexError, match="^tuple index out of range$"):
        A.Div(e, e)[2]
    assert A.Sum((A.Lit(1),))._0 == [A.Lit(1)]
    assert hash(A.Var("x")) == hash(A.Var("x"))


@pytest.mark.parametrize("call,exc,note", [
    (lambda: A.Lit(2**63), OverflowError, "_0"),
    (lambda: A.Lit(1.5), TypeError, "_0"),
    (lambda: A.Var(5), TypeError, "_0"),
    (lambda: A.Neg(5), TypeError, "_0"),
    (lambda: A.Div(A.Lit(1), 2), TypeError, "_1"),
    (lambda: A.Sum("ab"), TypeError, "_0"),
    (lambda: A.Sum({A.Lit(1)}), TypeError, "_0"),
    (lambda: A.Sum([A.Lit(1), 2]), TypeError, "_0"),
    (lambda: P.Rel(A.Lit(1), "<=", A.Lit(2)), TypeError, "_1"),
    (lambda: P.Rel(A.Lit(1), RelOp.Le, 3), TypeError, "_2"),
    (lambda: P.Mem(A.Lit(1), MemOp.In, [1, 2]), TypeError, "_2"),
    (lambda: P.Mem(A.Lit(1), MemOp.In, {2**63}), OverflowError, "_2"),
    (lambda: P.And("x"), TypeError, "_0"),
    (lambda: N.LitSet([1, 2]), TypeError, "_0"),
    (lambda: N.LitSet((1, 2)), TypeError, "_0"),
    (lambda: N.Lit(2**63), OverflowError, "_0"),
    (lambda: N.ArithExpr(3), TypeError, "_0"),
    (lambda: N.Lit(1).equiv(1), TypeError, "other"),
    (lambda: N.Lit(1).matches(1), TypeError, "target"),
])
def test_argument_errors(call, exc, note):
    with pytest.raises(exc) as info:
        call()
    assert info.value.__notes__ == [f"while processing '{note}'"]


def test_no_constructors():
    for cls in (A, P, N, RelOp, MemOp):
        with pytest.raises(TypeError, match=rf"^cannot create 'builtins\.{cls.__name__}' instances$"):
            cls()


def test_pred_expr_and_operators():
    a, b = A.Var("n"), A.Lit(4)
    p = P.Rel(a, RelOp.Le, b)
    assert p._1 is RelOp.Le and RelOp.Le is RelOp.Le
    assert repr(p) == "PredExpr.Rel(ArithExpr.Var('n'), RelOp.Le, ArithExpr.Lit(4))"
    assert P.Rel(A.Var("n"), RelOp.Le, A.Lit(4)) == p and hash(P.Rel(A.Var("n"), RelOp.Le, A.Lit(4))) == hash(p)
    assert P.Rel(a, RelOp.Le, b) != P.Rel(b, RelOp.Ge, a)
    m = P.Mem(a, MemOp.In, frozenset({2, 1}))
    assert m == P.Mem(a, MemOp.In, {1, 2}) and repr(m) == "PredExpr.Mem(ArithExpr.Var('n'), MemOp.In, {1, 2})"
    assert repr(P.Mem(a, MemOp.NotIn, set())) == "PredExpr.Mem(ArithExpr.Var('n'), MemOp.NotIn, set())"
    assert len(P.Mem(a, MemOp.In, {1})) == 3 and P.Mem(a, MemOp.In, {1})[2] == {1}
    with pytest.raises(IndexError, match="^tuple index out of range$"):
        P.Mem(a, MemOp.In, {1})[3]
    assert repr(P.Not(P.And([]))) == "PredExpr.Not(PredExpr.And([]))" and P.Or([]) == P.Or(())
    assert repr(RelOp.Gt) == "RelOp.Gt" and int(RelOp.Gt) == 4 and int(MemOp.NotIn) == 1
    assert [int(getattr(RelOp, n)) for n in ("Le", "Ge", "Eq", "Lt", "Gt", "Ne")] == list(range(6))
    assert RelOp.Eq != 2 and RelOp.Eq != RelOp.Ne and MemOp.In != RelOp.Le
    assert not hasattr(RelOp.Le, "__index__")
    with pytest.raises(TypeError):
        RelOp.Le < RelOp.Ge
    assert {RelOp.Le: 1}[RelOp.Le] == 1


def test_num_form_edges():
    s3 = N.LitSet({3})
    assert not s3.is_ground() and s3.as_lit() is None and s3.normalize() == N.Lit(3)
    assert s3.equiv(N.Lit(3)) and s3 != N.Lit(3)
    assert repr(N.LitSet(set())) == "NumForm.LitSet(set())"
    with pytest.raises(ContradictionError, match="^reached a contradiction$"):
        N.LitSet(set()).normalize()
    f = N.LitSet(frozenset({2, 1}))
    assert f._0 == {1, 2} and type(f._0) is set
    assert N.Lit(True) == N.Lit(1) and N.Lit(-2**63)._0 == -2**63
    assert N.Lit(1).join(N.Lit(2)) == N.LitSet({1, 2})
    assert N.Lit(1).meet(N.Lit(2)) is None and not N.Lit(1).is_compatible(N.Lit(2))
    assert N.Lit(3) != 3 and hash(N.Lit(3)) == hash(N.Lit(3)) and N.Lit(3) != N.RangeFrom(3)
    with pytest.raises(TypeError):
        N.Lit(1) < N.Lit(2)
    e = A.Sum([A.Var("x"), A.Lit(1)])
    assert N.ArithExpr(e)._0 is e and N.ArithExpr(e).normalize()._0 is not e
    assert N.ArithExpr(A.Sum([A.Lit(2), A.Lit(3)])).normalize() == N.Lit(5)
    assert len(N.Undetermined()) == 0 and N.Lit(5)[0] == 5
    with pytest.raises(IndexError, match="^tuple index out of range$"):
        N.Lit(5)[1]
    assert isinstance(N.Lit(1), N) and N.Lit.__qualname__ == "NumForm.Lit" and N.Lit.__name__ == "Lit"
    assert N.RangeFrom(3).matches(N.Lit(5)) and not N.RangeTo(3).matches(N.Lit(3))
    assert N.Undetermined().is_undetermined() and N.Lit(2).is_ground()
    assert N.Lit(2).as_lit() == 2


PROTOCOL = {
    "normalize": ("($self)", "Return the normal form without mutating the receiver."),
    "equiv": ("($self, other)", "Compare normal forms while leaving structural equality unchanged."),
    "is_undetermined": ("($self)", "Whether this value is the undetermined top of its lattice."),
    "is_ground": ("($self)", "Whether this value resolves to one concrete value."),
    "meet": ("($self, other)", "Return the greatest lower bound, or `None` when the values are incompatible."),
    "join": ("($self, other)", "Return the least upper bound, or `None` when no join exists."),
    "matches": ("($self, target)", "Whether `target` refines this pattern."),
    "is_compatible": ("($self, other)", "Whether the two values admit a common ground refinement."),
}


def test_form_protocol_texts():
    for name, (sig, doc) in PROTOCOL.items():
        m = getattr(N, name)
        assert m.__text_signature__ == sig and m.__doc__ == doc
    assert N.as_lit.__doc__ == ("The concrete integer this resolves to, or `None` when it is not a bare\n"
                                "literal (undetermined, a set, a range, or an expression).")
    for name in ("normalize", "equiv"):
        assert getattr(A, name).__doc__ == PROTOCOL[name][1]


# ---------------------------------------------------------------- random trees

def rand_arith(rng, depth):
    k = rng.randrange(7 if depth > 0 else 2)
    if k == 0:
        return A.Lit(rng.choice([0, 1, -1, 2, 7, -2**63, 2**63 - 1, rng.randrange(-50, 50)]))
    if k == 1:
        return A.Var(rng.choice(["x", "y", "", "n"]))
    if k == 2:
        return A.Neg(rand_arith(rng, depth - 1))
    if k in (3, 4):
        items = [rand_arith(rng, depth - 1) for _ in range(rng.randrange(4))]
        return (A.Sum if k == 3 else A.Product)(items)
    return (A.Div if k == 5 else A.Rem)(rand_arith(rng, depth - 1), rand_arith(rng, depth - 1))


def rand_pred(rng, depth):
    k = rng.randrange(5 if depth > 0 else 2)
    if k == 0:
        return P.Rel(rand_arith(rng, 2), rng.choice([RelOp.Le, RelOp.Ge, RelOp.Eq, RelOp.Lt, RelOp.Gt, RelOp.Ne]),
                     rand_arith(rng, 2))
    if k == 1:
        return P.Mem(rand_arith(rng, 2), rng.choice([MemOp.In, MemOp.NotIn]),
                     {rng.randrange(-5, 5) for _ in range(rng.randrange(4))})
    if k == 2:
        return P.Not(rand_pred(rng, depth - 1))
    items = [rand_pred(rng, depth - 1) for _ in range(rng.randrange(3))]
    return (P.And if k == 3 else P.Or)(items)


def rand_num(rng):
    k = rng.randrange(7)
    if k == 0:
        return N.Undetermined()
    if k == 1:
        return N.Lit(rng.randrange(-5, 5))
    if k == 2:
        return N.LitSet({rng.randrange(-5, 5) for _ in range(rng.randrange(4))})
    if k == 3:
        return N.RangeFrom(rng.randrange(-5, 5))
    if k == 4:
        return N.RangeTo(rng.randrange(-5, 5))
    if k == 5:
        return N.ArithExpr(rand_arith(rng, 3))
    return N.PredExpr(rand_pred(rng, 2))


def normal(x):
    try:
        return x.normalize()
    except ContradictionError:
        return ContradictionError


def test_random_properties():
    rng = random.Random(51)
    values = [rand_arith(rng, 4) for _ in range(300)] + [rand_num(rng) for _ in range(300)]
    for x in values:
        n = normal(x)
        if n is not ContradictionError:
            assert n.normalize() == n
        assert eval(repr(x), NS) == x
        assert hash(eval(repr(x), NS)) == hash(x)
    preds = [rand_pred(rng, 3) for _ in range(200)]
    for p in preds:
        assert eval(repr(p), NS) == p and hash(eval(repr(p), NS)) == hash(p)
    for _ in range(600):
        x, y = rng.choice(values[:300]), rng.choice(values[:300])
        assert x.equiv(y) == (normal(x) == normal(y))
        if x == y:
            assert hash(x) == hash(y)
    forms = values[300:]
    for _ in range(600):
        x, y = rng.choice(forms), rng.choice(forms)
        assert x.equiv(y) == (normal(x) == normal(y))
        assert (x.meet(y) is not None) == x.is_compatible(y)
        assert x.join(y) is not None


def run_child(code):
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0 and not out.stderr, out.stderr
    return out.stdout


def test_depth_bound_in_child():
    out = run_child("""
        from vesk._native import ArithExpr as A, PredExpr as P, RelOp, NumForm as N
        # A negated literal counts as one level, as in the native tree, so
        # 10,000 negations over a literal reach the limit exactly.
        e = A.Lit(1)
        for _ in range(10000):
            e = A.Neg(e)
        try:
            A.Neg(e)
        except RecursionError:
            print("refused")
        s = A.Lit(1)
        for _ in range(9999):
            s = A.Sum([s, A.Var("x")])
        assert hash(s) == hash(s) and s == s and s.equiv(s)
        assert e.normalize() == A.Lit(1)
        assert N.ArithExpr(e).normalize() == N.Lit(1)
        s.normalize()
        try:
            repr(e)
        except RecursionError:
            print("repr refused")
        try:
            P.Rel(e, RelOp.Le, A.Lit(0))
        except RecursionError:
            print("pred refused")
        p = P.Rel(e._0, RelOp.Le, A.Lit(5))
        assert N.PredExpr(p).normalize() == N.Undetermined()
        del e, s, p
        print("freed")
    """)
    assert "refused\n" in out and "repr refused\n" in out and "pred refused\n" in out and "freed\n" in out


def test_folding_faults_in_child():
    out = run_child("""
        from vesk._native import ArithExpr as A
        m = A.Lit(-2**63)
        for op in (A.Div, A.Rem):
            x = op(m, A.Lit(-1))
            n = x.normalize()
            assert n == op(A.Lit(-2**63), A.Neg(A.Lit(1))), n
        assert m.normalize() == m and m.normalize().normalize() == m
        print("ok")
    """)
    assert out == "ok\n"


def test_hash_streams():
    import os
    import struct

    if os.environ.get("PYTHONHASHSEED") != "0":
        pytest.skip("bytes hash is SipHash-1-3 with zero keys only under PYTHONHASHSEED=0")
    from vesk._native import Element

    assert hash(Element("C")) == hash(struct.pack("<Q", 5))
    assert hash(RelOp.Gt) == hash(struct.pack("<Q", 4))
    assert hash(N.Lit(3)) == hash(struct.pack("<Qq", 1, 3))
    assert hash(N.LitSet({1, 2})) == hash(struct.pack("<QQqq", 2, 2, 1, 2))
    assert hash(A.Var("x")) == hash(struct.pack("<Q", 1) + b"x\xff")
    # Children, lists, operators and sets inside the trees.
    pack = struct.pack
    streams = [
        (A.Sum([A.Lit(1)]), pack("<QQQq", 3, 1, 0, 1)),
        (A.Div(A.Lit(1), A.Lit(2)), pack("<QQqQq", 5, 0, 1, 0, 2)),
        (P.Rel(A.Lit(1), RelOp.Gt, A.Var("x")), pack("<QQqQQ", 0, 0, 1, 4, 1) + b"x\xff"),
        (P.Mem(A.Lit(1), MemOp.NotIn, {3, 2}), pack("<QQqQQqq", 1, 0, 1, 1, 2, 2, 3)),
        (P.Not(P.And([])), pack("<QQQ", 2, 3, 0)),
        (N.ArithExpr(A.Lit(1)), pack("<QQq", 5, 0, 1)),
        (N.PredExpr(P.Or([])), pack("<QQQ", 6, 4, 0)),
        (N.RangeTo(-1), pack("<Qq", 4, -1)),
        (N.Undetermined(), pack("<Q", 0)),
    ]
    for value, stream in streams:
        assert hash(value) == hash(stream), value


def test_wide_ranges_in_child():
    # Compatibility and matching decide from the bounds; a meet that would list
    # more values than the native limit stops with RuntimeError.
    out = run_child("""
        from vesk._native import NumForm as N
        lo, hi = N.RangeFrom(-2**63), N.RangeTo(2**63 - 1)
        assert lo.is_compatible(hi) and not lo.matches(hi) and not hi.matches(lo)
        assert N.RangeFrom(0).matches(N.RangeFrom(5)) and not N.RangeFrom(5).matches(N.RangeFrom(0))
        assert N.RangeFrom(0).is_compatible(N.RangeTo(2**62))
        assert N.RangeFrom(0).meet(N.RangeTo(3)) == N.LitSet({0, 1, 2})
        assert N.RangeFrom(0).meet(N.RangeTo(0)) is None
        try:
            lo.meet(hi)
        except RuntimeError:
            print("refused")
        try:
            N.RangeFrom(0).meet(N.RangeTo(65537))
        except RuntimeError:
            print("refused")
        assert len(N.RangeFrom(0).meet(N.RangeTo(65536))._0) == 65536
    """)
    assert out == "refused\nrefused\n"


def test_deep_trees_on_a_small_thread_stack_in_child():
    # The conversions walk trees with explicit stacks: a thread with a small
    # stack hashes, compares, normalises and frees trees at the height limit.
    out = run_child("""
        import threading
        from vesk._native import ArithExpr as A, NumForm as N, PredExpr as P, RelOp
        e = A.Lit(1)
        for _ in range(9999):
            e = A.Neg(e)
        s = A.Lit(1)
        for _ in range(9999):
            s = A.Sum([s, A.Var("x")])
        p = P.Rel(A.Var("x"), RelOp.Le, A.Lit(1))
        for _ in range(9998):
            p = P.Not(p)
        def run():
            assert hash(e) == hash(e) and e == e and e.normalize() == A.Neg(A.Lit(1))
            assert hash(s) == hash(s) and s.normalize() == s.normalize()
            assert N.ArithExpr(s).normalize() == N.ArithExpr(s).normalize()
            assert hash(p) == hash(p) and p == p and N.PredExpr(p).normalize() == N.PredExpr(p).normalize()
            t = A.Lit(1)
            for _ in range(9999):
                t = A.Neg(t)
            del t
            print("ok")
        threading.stack_size(256 * 1024)
        th = threading.Thread(target=run)
        th.start()
        th.join()
    """)
    assert out == "ok\n"
