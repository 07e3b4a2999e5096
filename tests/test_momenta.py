"""Families written with momenta: the same family as the coefficient rows,
exactly, and every bad momentum file refused with a message naming the key,
the element and the fault."""

import json
from importlib import resources

import pytest

from tarnwick_family import FamilyError, load_family_file, reduce_family
from tarnwick_family.analytic import reconstruct_family

# The shipped one-loop box, written with momenta.
BOX = {
    "name": "one-loop box",
    "loop_momenta": ["l"],
    "external_momenta": ["p1", "p2", "p3", "p4"],
    "momentum_conservation": ["p4", "-p1-p2-p3"],
    "variables": ["s", "t", "d"],
    "propagators": [["l", 0], ["l + p1", 0], "(l + p1 + p2)^2", "(l - p4)^2 - 0"],
    "scalar_products": [[["p1", "p1"], 0], [["p2", "p2"], 0], [["p3", "p3"], 0], [["p4", "p4"], 0],
                        [["p1", "p2"], "s/2"], [["p2", "p3"], "t/2"], [["p1", "p3"], "-(s+t)/2"]],
    "dimension": "d",
    "top": [1, 1, 1, 1],
    "dots": 3,
    "numerators": 1,
    "targets": [[2, 1, 1, 1], [1, 2, 1, 1], [2, 2, 1, 1], [3, 1, 1, 1], [1, 1, 1, 0], [1, 1, 1, -1], [2, 1, 2, 1]],
}
# The shipped two-loop sunrise, written with momenta: masses through pairs and strings.
SUNRISE = {
    "name": "two-loop sunrise",
    "loop_momenta": ["l1", "l2"],
    "external_momenta": ["p"],
    "propagators": [["l1", 3], "l2^2 - 5", ["l1 + l2 + p", 7], ["l1 + p", 0], "(l2+p)^2"],
    "scalar_products": [[["p", "p"], 19]],
    "dimension": "37/7",
    "top": [1, 1, 1, 0, 0],
    "dots": 2,
    "numerators": 3,
    "targets": [[1, 1, 1, 0, 0], [2, 1, 1, 0, 0], [2, 2, 2, 0, 0], [1, 1, 1, -1, -1], [3, 1, 1, 0, 0]],
}
# The planar double box of examples/doublebox.toml, with p1.p3 through p4^2 = 0.
DOUBLEBOX = {
    "loop_momenta": ["l1", "l2"],
    "external_momenta": ["p1", "p2", "p3", "p4"],
    "momentum_conservation": ["p4", "-(p1 + p2 + p3)"],
    "propagators": ["l1^2", "(l1+p1)^2", "(l1+p1+p2)^2", "(l2+p1+p2)^2", "(l2-p4)^2", "l2^2", "(l1-l2)^2",
                    "(l1-p4)^2", "(l2+p1)^2"],
    "scalar_products": [[["p1", "p1"], 0], [["p2", "p2"], 0], [["p3", "p3"], 0], [["p4", "p4"], 0],
                        [["p1", "p2"], "13/2"], [["p2", "p3"], "17/2"]],
    "dimension": 424242,
    "top": [1, 1, 1, 1, 1, 1, 1, 0, 0],
    "dots": 1,
    "numerators": 1,
    "targets": [[1, 1, 1, 1, 1, 1, 1, 0, 0], [2, 1, 1, 1, 1, 1, 1, 0, 0], [1, 1, 1, 1, 1, 1, 1, -1, 0]],
}
DOUBLEBOX_ROWS = {
    "loops": 2, "externals": 3,
    "propagators": [[1, 0, 0, 0, 0], [1, 0, 1, 0, 0], [1, 0, 1, 1, 0], [0, 1, 1, 1, 0], [0, 1, 1, 1, 1],
                    [0, 1, 0, 0, 0], [1, -1, 0, 0, 0], [1, 0, 1, 1, 1], [0, 1, 1, 0, 0]],
    "masses": [0] * 9,
    "products": [[0, "13/2", -15], ["13/2", 0, "17/2"], [-15, "17/2", 0]],
    "dimension": 424242,
}


def write(tmp_path, content, name="family.json"):
    path = tmp_path / name
    path.write_text(json.dumps(content))
    return str(path)


def shipped(name):
    with resources.as_file(resources.files("tarnwick_cli") / "data" / name) as path:
        return load_family_file(str(path))


def test_momentum_files_give_the_shipped_families_exactly(tmp_path):
    # the same Family (rows, masses, products as written) and settings
    for content, file in ((BOX, "box.toml"), (SUNRISE, "sunrise.toml")):
        assert load_family_file(write(tmp_path, content)) == shipped(file)
    fam, _ = load_family_file(write(tmp_path, DOUBLEBOX))
    rows, _ = load_family_file(write(tmp_path, {**DOUBLEBOX_ROWS, **{k: DOUBLEBOX[k] for k in (
        "dimension", "top", "dots", "numerators", "targets")}}, "rows.json"))
    assert (fam.propagators, fam.masses, fam.products) == (rows.propagators, rows.masses, rows.products)


def test_family_from_momenta_in_python():
    from tarnwick_family import Family

    keys = ("loop_momenta", "external_momenta", "momentum_conservation", "propagators", "scalar_products",
            "variables", "dimension", "name")
    assert Family.from_momenta(**{k: BOX[k] for k in keys}) == shipped("box.toml")[0]
    with pytest.raises(FamilyError, match=r"Family.from_momenta: argument propagators\[1\]\[0\]: 'l \+ q': unknown"):
        Family.from_momenta(**{k: BOX[k] for k in keys if k != "propagators"},
                            propagators=[["l", 0], ["l + q", 0], "(l + p1 + p2)^2", "(l - p4)^2"])


def test_momentum_box_table_is_the_row_table(tmp_path):
    # byte-identical analytic tables, the momentum file against the shipped rows
    fam, settings = load_family_file(write(tmp_path, {**BOX, "dots": 1, "targets": BOX["targets"][:2]}))
    rows, _ = shipped("box.toml")
    outputs = []
    for f in (fam, rows):
        table = reconstruct_family(f, settings["top"], settings["dots"], settings["numerators"],
                                   settings["targets"], threads=1)
        out = tmp_path / f"table{len(outputs)}.m"
        table.write(str(out))
        outputs.append(out.read_bytes())
    assert outputs[0] == outputs[1]


def test_momentum_double_box_reduces_like_the_rows(tmp_path):
    fam, s = load_family_file(write(tmp_path, DOUBLEBOX))
    rows, _ = load_family_file(write(tmp_path, {**DOUBLEBOX_ROWS, "dimension": 424242}, "rows.json"))
    a = reduce_family(fam, s["top"], s["dots"], s["numerators"], s["targets"])
    b = reduce_family(rows, s["top"], s["dots"], s["numerators"], s["targets"])
    assert (a.masters, a.table) == (b.masters, b.table)


def _box(**changes):
    out = {**BOX, **changes}
    return {k: v for k, v in out.items() if v is not None}


# (family file content, what the message must hold)
BAD_MOMENTA = [
    (_box(propagators=[["l", 0], ["l + q1", 0], "(l + p1 + p2)^2", "(l - p4)^2"]),
     ["key propagators[1][0]", "unknown name 'q1'", "l, p1, p2, p3, p4"]),
    (_box(propagators=[["l", 0], ["l + p1", 0], "(l + p1 + p2)^2", "(l + p1 + p2)^2"]),
     ["key propagators[3]", "no new propagator", "its square is propagators[2], up to"]),
    (_box(propagators=[["l", 0], ["l + p1", 0], "(l + p1 + p2)^2"]),
     ["key propagators", "do not span", "l.p3"]),
    (_box(propagators=[["l", 0], ["l + p1", 0], "(l + p1 + p2)^2", "(l*p1)^2"]),
     ["key propagators[3]", "product of two momenta"]),
    (_box(propagators=[["l", 0], ["l + p1/2", 0], "(l + p1 + p2)^2", "(l - p4)^2"]),
     ["key propagators[1]", "coefficient 1/2 of p1 is not an integer"]),
    (_box(propagators=[["l", 0], ["l + p1", 0], "(l + p1 + p2)^2", "(l - p4)^2 - m"]),
     ["key propagators[3]", "unknown name 'm'"]),
    (_box(propagators=[["l", 0], ["l + p1", 0], "(l + p1 + p2)^2", "-(l - p4)^2"]),
     ["key propagators[3]", "square of a momentum minus its squared mass"]),
    (_box(propagators=[["l", 0], ["p1 + p2", 0], "(l + p1 + p2)^2", "(l - p4)^2"]),
     ["key propagators[1]", "has no loop momentum"]),
    (_box(propagators=[["l", 0], ["l + 1", 0], "(l + p1 + p2)^2", "(l - p4)^2"]),
     ["key propagators[1][0]", "a number (1) added to momenta"]),
    (_box(propagators=[["l", 0], {"bilinear": [["l", "p1"], 0]}, "(l + p1 + p2)^2", "(l - p4)^2"]),
     ["key propagators[1]", "no linear or bilinear"]),
    (_box(scalar_products=BOX["scalar_products"][:3] + BOX["scalar_products"][4:6]),
     ["key scalar_products", "no rule gives p1.p3"]),
    (_box(scalar_products=BOX["scalar_products"] + [[["p1", "p5"], 0]]),
     ["key scalar_products[7][0][1]", "'p5' is not an external momentum", "p1, p2, p3, p4"]),
    (_box(scalar_products=BOX["scalar_products"] + [[["p1", "l"], 0]]),
     ["key scalar_products[7][0][1]", "loop momentum"]),
    (_box(scalar_products=BOX["scalar_products"] + [[["p2", "p1"], "s/2"]]),
     ["key scalar_products[7]", "a second rule for p2.p1", "scalar_products[4]"]),
    # p3^2 = s where it is 0: p4^2 = 0 no longer holds
    (_box(scalar_products=[[["p3", "p3"], "s"] if r[0] == ["p3", "p3"] else r for r in BOX["scalar_products"]]),
     ["key scalar_products[3]", "contradicts scalar_products[0], scalar_products[1], scalar_products[2], "
      "scalar_products[4]", "momentum conservation"]),
    (_box(scalar_products=BOX["scalar_products"][:4] + [[["p1", "p2"], "s/2 + u"]] + BOX["scalar_products"][5:]),
     ["key scalar_products[4][1]", "unknown variable 'u'"]),
    (_box(momentum_conservation=["p5", "-p1-p2-p3"]),
     ["key momentum_conservation[0]", "'p5' is not an external momentum"]),
    (_box(momentum_conservation=["p4", "-p1-p2-p4"]),
     ["key momentum_conservation[1]", "p4 is given through itself"]),
    (_box(momentum_conservation=["p4", "-p1-p2-l"]),
     ["key momentum_conservation[1]", "loop momentum 'l'"]),
    (_box(masses=[0, 0, 0, 0]), ["key masses", "remove 'masses'"]),
    (_box(externals=4), ["key externals", "the momenta give 3"]),
    (_box(external_momenta=["p1", "p2", "p3", "p4", "l"]), ["key external_momenta[4]", "also a loop momentum"]),
    (_box(loop_momenta=["s"]), ["key loop_momenta[0]", "'s' is also a variable"]),
    ({k: v for k, v in BOX.items() if k != "loop_momenta"},
     ["key 'external_momenta'", "belongs to a family written with momenta"]),
]


@pytest.mark.parametrize("content,parts", BAD_MOMENTA, ids=range(len(BAD_MOMENTA)))
def test_bad_momentum_files_name_the_fault(tmp_path, content, parts):
    path = write(tmp_path, content)
    with pytest.raises(FamilyError) as info:
        load_family_file(path)
    message = str(info.value)
    assert message.startswith(path)
    for part in parts:
        assert part in message, message
