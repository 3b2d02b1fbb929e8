"""Patent reactions composed with their own reverses, in both orders.

The first 150 reactions of the shared patent set that read (agents dropped,
reactants>>products) are each composed with their reverse both ways. Every
composition gives composites or raises an error of vesk's naming its cause
(most of these reactions overlap themselves in more ways than the
composition budget allows); none fails internally. bench/compose_shared.py
does the same for the whole set and prints its counts."""

from vesk import (ContradictionError, InvalidStructureError, ModelConversionError, ParseError, Reaction,
                  UnderdeterminedError)

BUDGET = "reaction composition exceeded its budget of 250000"
# The errors by which the reader refuses a text; any other fails the test.
READ_ERRORS = (ParseError, ModelConversionError, ContradictionError, UnderdeterminedError, InvalidStructureError)


def first_reactions(path, count):
    out = []
    for line in open(path):
        parts = line.split()
        if len(parts) < 2:
            continue
        reactants, _agents, products = parts[1].split(">")
        try:
            out.append(Reaction.from_reaction_smiles(reactants + ">>" + products))
        except READ_ERRORS:  # texts vesk refuses are no reactions to compose
            continue
        if len(out) == count:
            break
    return out


def test_shared_reactions_compose_with_their_reverses(shared_data):
    reactions = first_reactions(shared_data("molecules/uspto1000.rsmi"), 150)
    assert len(reactions) == 150
    outcomes = {"composites": 0, "budget": 0}
    for r in reactions:
        back = r.reverse()
        for first, second in ((r, back), (back, r)):
            try:
                composites = first.compose(second)
            except InvalidStructureError as e:
                assert str(e) == BUDGET, r
                outcomes["budget"] += 1
                continue
            assert composites, r  # the overlap of the whole product with the whole pattern always composes
            outcomes["composites"] += 1
    assert outcomes["composites"] > 0, outcomes
