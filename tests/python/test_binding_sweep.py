"""A hostile-input sweep over every reachable class of the binding modules:
every callable with a text signature, every slot and every property setter,
fed None, wrong types, huge integers, lying __len__/__index__ and re-entrant
objects that change the receiver. Run in a subprocess, so a crash or a hang
fails the test instead of the test run. Pass: no crash, no hang, and no
SystemError (the sign of an error the binding layer did not mean to raise)."""

import os
import subprocess
import sys
import textwrap

import pytest

pytest.importorskip("_vesk_testing")

SWEEP = textwrap.dedent(
    r'''
    import inspect
    import sys
    import _vesk_testing as t
    from vesk import _native as n

    # Deliberate faults of the test module: they exist to raise SystemError.
    DELIBERATE = {"raise_std", "raise_unknown"}
    failures = []
    calls = 0

    def mutate(recv):
        """Changes the receiver, the way re-entrant Python code would: the
        Cell's writers, then every property written back with its own value."""
        for attempt in (
            lambda: recv.set(7),
            lambda: setattr(recv, "value", 8),
            lambda: recv.hold(lambda: None),
            lambda: repr(recv),
            lambda: hash(recv),
            lambda: recv == recv,
        ):
            try:
                attempt()
            except Exception:
                pass
        for name, member in vars(type(recv)).items():
            if not name.startswith("__") and type(member).__name__ == "getset_descriptor":
                try:
                    setattr(recv, name, getattr(recv, name))
                except Exception:
                    pass

    class Reentrant:
        def __init__(self, recv):
            self.recv = recv
        def __index__(self):
            mutate(self.recv)
            return 0
        def __eq__(self, other):
            mutate(self.recv)
            return True
        def __hash__(self):
            mutate(self.recv)
            return 0
        def __iter__(self):
            mutate(self.recv)
            return iter([0, 1])
        def __len__(self):
            mutate(self.recv)
            return 2
        def __getitem__(self, i):
            mutate(self.recv)
            if i >= 2:
                raise IndexError(i)
            return 0
        def __call__(self, *args):
            mutate(self.recv)
            return 0

    class LyingLen:
        def __init__(self, n):
            self.n = n
        def __len__(self):
            return self.n
        def __getitem__(self, i):
            if i >= 1:
                raise IndexError(i)
            return 0

    class LyingIndex:
        def __index__(self):
            return 2**64

    class RaisingIndex:
        def __index__(self):
            raise ValueError("no index")

    class ShrinkingList(list):
        def __len__(self):
            self.clear()
            return 5

    def inputs(recv):
        return [
            None, object(), "s", b"b", 1.5, 0, -1, 2**63, -(2**63) - 1, 2**64, -(2**64), 2**64 - 1,
            [], (), {}, set(), frozenset(), [None], (1, 2), (1, 2, 3), {1, 2}, {"a": 1},
            LyingLen(2**62), LyingLen(3), LyingLen(-1), LyingIndex(), RaisingIndex(), ShrinkingList([1, 2]),
            Reentrant(recv), range(10**18), iter([1]), t.Shape.Point(), t.Tree.Leaf(), t.Color.Red,
            t.Spin(1, 2), recv,
        ]

    # Objects of the binding's classes returned by any call, by class: the
    # classes reached only through results (views, iterators) are swept too.
    found = {}

    def is_native(cls):
        return cls.__module__ == "builtins" and cls.__flags__ & (1 << 9) != 0  # a heap type

    def keep(result):
        if type(result) in (list, tuple):
            for item in result[:3]:
                keep(item)
            return
        cls = type(result)
        if is_native(cls):
            kept = found.setdefault(cls, [])
            if len(kept) < 3:
                kept.append(result)

    def attempt(what, fn, allowed=False):
        global calls
        calls += 1
        try:
            keep(fn())
        except SystemError as e:
            if not allowed:
                failures.append(f"{what}: SystemError {e}")
        except BaseException as e:
            if isinstance(e, (KeyboardInterrupt, SystemExit)):
                raise

    def classes():
        seen = []
        for module in (t, n):
            for name in dir(module):
                obj = getattr(module, name)
                if isinstance(obj, type) and obj not in seen:
                    seen.append(obj)
                    for sub in vars(obj).values():
                        if isinstance(sub, type) and sub not in seen and issubclass(sub, obj):
                            seen.append(sub)
        return seen

    def param_count(fn):
        try:
            sig = inspect.signature(fn)
        except (ValueError, TypeError):
            return None
        return len([p for p in sig.parameters.values() if p.kind != p.VAR_KEYWORD and p.kind != p.VAR_POSITIONAL])

    CANDIDATE_ARGS = [(), (0,), (1,), (0, 0), (1, "a"), ("a",), ({1}, None), (t.Tree.Leaf(),), (t.Spin(1, 2),),
                      ([t.BeadForm(1, "a"), t.BeadForm(2, "b")],), (0, t.BeadForm(1, "a")),
                      (0, t.BeadFieldChange.Charge(1, 2)), ([1, 0, 2],), (n.Permutation([1, 0]),),
                      (n.StereoKind.Tetrahedral, n.StereoCoset.Lit(0)), (n.StereoCoset.LitSet({0, 1}),),
                      (n.StereoTerm.Lit(1),), (n.StereoTerm.Lit(1), n.Permutation([1, 0])), ("x", None),
                      (n.Topicity.Homotopic,), (n.Stereogenicity.Prochiral,), ({n.Topicity.Homotopic},),
                      (n.StereoLigandPair(0, 1), n.Topicity.Homotopic), (2, n.StereoLigandKind.Atom),
                      (n.LigandPermutation(n.Permutation([1, 0])), True),
                      (n.OrientedLigandPermutation(n.LigandPermutation(n.Permutation([1, 0])), n.Orientation.Proper),
                       n.BooleanForm.Undetermined()),
                      (n.RingScope.Size(6), 2), (n.NumForm.Lit(1),), (n.RingScope.All(),),
                      (n.RingMembershipForm(n.RingScope.All(), 1),), (n.AromaticValenceForm.Aromatic(1),),
                      (n.MulticenterValenceForm.Multicenter(1),), (n.TetrahedralStereoForm.NotStereo(),),
                      (n.BooleanForm.Lit(True),), (n.CisTransStereoForm.NotStereo(),),
                      (n.TopicityForm(n.StereoLigandPair(0, 1), n.Topicity.Homotopic),),
                      (n.LigandSymmetryForm(n.OrientedLigandPermutation(n.LigandPermutation(n.Permutation([1, 0])),
                                                                         n.Orientation.Proper), True),),
                      (n.OrientedLigandPermutation(n.LigandPermutation(n.Permutation([1, 0])),
                                                   n.Orientation.Improper),),
                      (n.StereoLigandPair(0, 1),), (n.StereogenicityForm.Undetermined(),),
                      (0, n.AtomConstraintForm.Valence(n.NumForm.Lit(1))), (0, [1, 2]), (0, (1, 2)),
                      (0, [n.AtomConstraintForm.Valence(n.NumForm.Lit(1))] * 2), ([0], n.NumForm.Lit(1)), (None,),
                      ([0], n.UnpairedElectronsForm(1, 2)), (n.MoleculeConstraint.Connected(None),),
                      (n.RelationalConstraint.DativeBondDonor(0, 1),),
                      ([n.Constraint.Molecule(n.MoleculeConstraint.Connected(None))],),
                      (n.Constraint.Molecule(n.MoleculeConstraint.Connected(None)),),
                      (0, n.StereoKind.Tetrahedral,
                       n.StereoAtomConstraintForm.Stereogenicity(n.StereogenicityForm.Undetermined())),
                      (0, n.BondConstraintForm.Aromatic(n.BooleanForm.Lit(True)))]

    def samples(cls):
        out = []
        for args in CANDIDATE_ARGS:
            try:
                out.append(cls(*args))
            except Exception:
                pass
        for value in vars(cls).values():
            if isinstance(value, cls):
                out.append(value)
        out += found.get(cls, [])
        return out

    def call_all(what, fn, count, recv, allowed=False):
        if count is None:
            return
        for x in inputs(recv):
            attempt(what, lambda: fn(*([x] * count)), allowed)
            for i in range(count):
                args = [0] * count
                args[i] = x
                attempt(what, lambda: fn(*args), allowed)

    # Module functions.
    anchor = t.Cell(1)
    for name in dir(t):
        fn = getattr(t, name)
        if callable(fn) and not isinstance(fn, type) and getattr(fn, "__text_signature__", None):
            if name in ("exec_into",):
                continue  # changes the module it is given
            call_all(name, fn, param_count(fn), anchor, allowed=name in DELIBERATE)

    def sweep_class(cls):
        label = cls.__qualname__
        call_all(f"{label}()", cls, param_count(cls) or 0, anchor)
        for recv in samples(cls):
            for name, member in vars(cls).items():
                if name.startswith("__"):
                    continue
                bound = getattr(recv, name, None)
                if callable(bound) and getattr(member, "__text_signature__", None):
                    call_all(f"{label}.{name}", bound, param_count(bound), recv)
                if isinstance(member, property) or type(member).__name__ == "getset_descriptor":
                    attempt(f"{label}.{name}", lambda: getattr(recv, name))
                    for x in inputs(recv):
                        attempt(f"{label}.{name} =", lambda: setattr(recv, name, x))
                    attempt(f"del {label}.{name}", lambda: delattr(recv, name))
            for x in inputs(recv):
                attempt(f"{label}[x]", lambda: recv[x])
                attempt(f"{label}[x] = x", lambda: recv.__setitem__(x, x))
                attempt(f"del {label}[x]", lambda: recv.__delitem__(x))
                attempt(f"x in {label}", lambda: x in recv)
                attempt(f"{label} | x", lambda: recv | x)
                attempt(f"{label} == x", lambda: (recv == x, x == recv, recv != x))
                attempt(f"{label} < x", lambda: recv < x)
            for op in (len, iter, list, hash, repr, str, bool, int, lambda r: r.__class__(r)):
                attempt(f"{getattr(op, '__name__', 'op')}({label})", lambda: op(recv))

    swept = []
    pending = classes()
    while pending:
        for cls in pending:
            swept.append(cls)
            sweep_class(cls)
        pending = [cls for cls in found if cls not in swept]

    print(f"calls {calls}")
    print("classes " + " ".join(sorted(cls.__qualname__ for cls in swept)))
    for f in failures[:50]:
        print(f)
    sys.exit(1 if failures else 0)
    '''
)


def test_hostile_input_sweep():
    env = dict(os.environ)
    result = subprocess.run([sys.executable, "-c", SWEEP], capture_output=True, text=True, timeout=300, env=env)
    assert result.returncode == 0, result.stdout[-5000:] + result.stderr[-5000:]
    assert result.stdout.startswith("calls ")
    swept = result.stdout.splitlines()[1].split()[1:]
    # Classes reached only through results: views, iterators, variants of held values.
    for name in ("Chain", "BeadView", "BeadViews", "BeadViewIter", "SampleIter", "BeadDelta.Remove",
                 "BeadDelta.ModifyField", "Solo.Only", "StereoTerm.Apply", "StereoConfigurationForm.Kinded",
                 "TopicityForm", "FluxionalityForm", "LigandSymmetryForm", "TopicityRelationForm.NotSet",
                 "RingMembershipForm", "RingScope.Size", "AromaticValenceForm.Aromatic",
                 "AtomConstraintForm.RingMembership", "AtomConstraintForm.TetrahedralStereo",
                 "AtomConstraintKey.RingMembership", "AtomConstraintKey.Valence",
                 "BondConstraintForm.CisTransStereo", "DativeBondConstraintKey.RingMembership",
                 "AromaticSystemConstraintForm.ElectronCount", "NoncovalentBondConstraintForm.Intramolecular",
                 "StereoAtomConstraintForm.Topicity", "StereoBondConstraintKey.LigandSymmetry",
                 "MoleculeConstraint.ChargeSum", "MoleculeConstraint.UnpairedElectronCoupling",
                 "RelationalConstraint.NoncovalentBondEndsSatisfy", "RelationalConstraint.DativeBondAllDonors",
                 "Constraint.And", "Constraint.Not", "Constraint.StereoAtom", "Constraint.Bond"):
        assert name in swept
