"""Kira projects in, Kira-like results out: the one-loop box, the two-loop
sunrise and the planar double box written as Kira projects reduce to the
tables of the same families written as tarnwick family files; bad projects
are refused naming the file, key and fault."""

import json
import subprocess
import sys

import pytest

from tarnwick_family import FamilyError, load_family_file, reconstruct_family
from tarnwick_family.kira import load_kira_project
from tarnwick_family.table_formats import to_mathematica

BOX_FAMILIES = """\
integralfamilies:
  - name: "box"
    loop_momenta: [l]
    top_level_sectors: [15]
    propagators:
      - ["l", 0]
      - ["l+p1", 0]
      - ["l+p1+p2", 0]
      - ["l+p1+p2+p3", 0]
"""
BOX_KINEMATICS = """\
kinematics:
  incoming_momenta: [p1, p2, p3, p4]
  outgoing_momenta: []
  momentum_conservation: [p4, -p1-p2-p3]
  kinematic_invariants:
    - [s, 2]
    - [t, 2]
  scalarproduct_rules:
    - [[p1,p1], 0]
    - [[p2,p2], 0]
    - [[p3,p3], 0]
    - [[p1+p2,p1+p2], s]
    - [[p2+p3,p2+p3], t]
    - [[p1+p3,p1+p3], -s-t]
"""
BOX_JOBS = """\
jobs:
  - reduce_sectors:
      reduce:
        - {topologies: [box], sectors: [15], r: 6, s: 1}
      select_integrals:
        select_mandatory_list:
          - [box, targets]
      preferred_masters: preferred
      run_initiate: true
      run_triangular: true
      run_back_substitution: true
  - kira2math:
      target:
        - [box, targets]
  - kira2form:
      target:
        - [box, targets]
"""
BOX_TARGETS = [(2, 1, 1, 1), (1, 2, 1, 1), (1, 1, 1, -1), (2, 1, 2, 1)]
BOX_PREFERRED = [(1, 1, 1, 1), (0, 1, 0, 2), (1, 0, 1, 0)]
BOX_TOML = {
    "name": "box", "loops": 1, "externals": 3, "variables": ["s", "t", "d"],
    "propagators": [[1, 0, 0, 0], [1, 1, 0, 0], [1, 1, 1, 0], [1, 1, 1, 1]], "masses": [0, 0, 0, 0],
    "products": [[0, "s/2", "-(s+t)/2"], ["s/2", 0, "t/2"], ["-(s+t)/2", "t/2", 0]], "dimension": "d",
    "top": [1, 1, 1, 1], "dots": 2, "numerators": 1, "targets": [list(t) for t in BOX_TARGETS],
    "preferred_masters": [list(m) for m in BOX_PREFERRED],
}


def lines(head, integrals):
    return "".join(f"{head}[{','.join(map(str, e))}]\n" for e in integrals)


def project(tmp_path, families, kinematics, jobs, files=None, name="proj"):
    root = tmp_path / name
    (root / "config").mkdir(parents=True)
    (root / "config" / "integralfamilies.yaml").write_text(families)
    (root / "config" / "kinematics.yaml").write_text(kinematics)
    (root / "jobs.yaml").write_text(jobs)
    for file, text in (files or {}).items():
        (root / file).write_text(text)
    return root


def box_project(tmp_path):
    return project(tmp_path, BOX_FAMILIES, BOX_KINEMATICS, BOX_JOBS,
                   {"targets": lines("box", BOX_TARGETS), "preferred": lines("box", BOX_PREFERRED)})


def toml_table(tmp_path, content, **kw):
    path = tmp_path / "family.json"
    path.write_text(json.dumps(content))
    fam, s = load_family_file(str(path))
    return reconstruct_family(fam, s["top"], s["dots"], s["numerators"], s["targets"], threads=2,
                              preferred_masters=s["preferred_masters"], **kw)


def test_kira_box_project_gives_the_family_file_table_and_kira_result_files(tmp_path):
    root = box_project(tmp_path)
    proc = subprocess.run([sys.executable, "-m", "tarnwick_cli", "kira", str(root), "-q", "--threads", "2"],
                          capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stderr
    results = root / "results" / "box"
    m = (results / "kira_targets.m").read_text()
    form = (results / "kira_targets.h").read_text()
    assert "#procedure reduceboxtargets" in form and "id box(2,1,1,1) =" in form
    # the same family written as a tarnwick family file, the same preferred masters
    table = toml_table(tmp_path, BOX_TOML)
    assert sorted(table.masters) == sorted(BOX_PREFERRED)
    assert m.rstrip("\n") == to_mathematica(table, head="box", targets=BOX_TARGETS).rstrip("\n")


SUNRISE_FAMILIES = """\
integralfamilies:
  - name: sunrise
    loop_momenta: [k1, k2]
    top_level_sectors: [7]
    propagators:
      - [k1, 3]
      - [k2, 5]
      - [k1+k2+p, 7]
      - [k1+p, 0]
      - [k2+p, 0]
"""
SUNRISE_KINEMATICS = """\
kinematics:
  incoming_momenta: [p]
  kinematic_invariants: []
  scalarproduct_rules:
    - [[p,p], 19]
"""
SUNRISE_JOBS = """\
jobs:
  - reduce_sectors:
      reduce:
        - {topologies: [sunrise], sectors: [7], r: 5, s: 2}
      select_integrals:
        select_mandatory_recursively:
          - {topologies: [sunrise], sectors: [7], r: 4, s: 1, d: 1}
"""
DOUBLEBOX_FAMILIES = """\
integralfamilies:
  - name: planar
    loop_momenta: [k1, k2]
    top_level_sectors: [127]
    propagators:
      - ["k1", 0]
      - ["k1+p1", 0]
      - ["k1+p1+p2", 0]
      - ["k2+p1+p2", 0]
      - ["k2-p4", 0]
      - ["k2", 0]
      - ["k1-k2", 0]
      - ["k1-p4", 0]
      - ["k2+p1", 0]
"""
DOUBLEBOX_KINEMATICS = BOX_KINEMATICS + "  symbol_to_replace_by_one: s\n"
DOUBLEBOX_JOBS = """\
jobs:
  - reduce_sectors:
      reduce:
        - {topologies: [planar], sectors: [127], r: 7, s: 1}
      select_integrals:
        select_mandatory_list:
          - [planar, top]
  - kira2math:
      target:
        - [planar, top]
"""
DOUBLEBOX_TARGETS = [(1, 1, 1, 1, 1, 1, 1, 0, 0), (1, 1, 1, 1, 1, 1, 1, -1, 0), (1, 1, 1, 1, 1, 1, 1, 0, -1)]


@pytest.mark.parametrize("case", ["sunrise", "double box"])
def test_kira_projects_reduce_as_the_family_files(tmp_path, case):
    from tarnwick_family.targets import integrals_of_sectors
    from tarnwick_cli.kira_command import write_results

    if case == "sunrise":
        root = project(tmp_path, SUNRISE_FAMILIES, SUNRISE_KINEMATICS, SUNRISE_JOBS)
        name, targets = "sunrise", integrals_of_sectors(5, [7], 4, 1, 1)
        rows = {"loops": 2, "externals": 1, "variables": ["d"],
                "propagators": [[1, 0, 0], [0, 1, 0], [1, 1, 1], [1, 0, 1], [0, 1, 1]], "masses": [3, 5, 7, 0, 0],
                "products": [[19]], "dimension": "d", "top": [1, 1, 1, 0, 0], "dots": 2, "numerators": 2}
        list_name = "recursively"
    else:
        root = project(tmp_path, DOUBLEBOX_FAMILIES, DOUBLEBOX_KINEMATICS, DOUBLEBOX_JOBS,
                       {"top": lines("planar", DOUBLEBOX_TARGETS)})
        name, targets = "planar", DOUBLEBOX_TARGETS
        # s = 1: p1.p2 = 1/2, p2.p3 = t/2, p1.p3 = -(1+t)/2
        rows = {"loops": 2, "externals": 3, "variables": ["t", "d"],
                "propagators": [[1, 0, 0, 0, 0], [1, 0, 1, 0, 0], [1, 0, 1, 1, 0], [0, 1, 1, 1, 0],
                                [0, 1, 1, 1, 1], [0, 1, 0, 0, 0], [1, -1, 0, 0, 0], [1, 0, 1, 1, 1],
                                [0, 1, 1, 0, 0]],
                "masses": [0] * 9, "products": [[0, "1/2", "-(1+t)/2"], ["1/2", 0, "t/2"], ["-(1+t)/2", "t/2", 0]],
                "dimension": "d", "top": [1] * 7 + [0, 0], "dots": 0, "numerators": 1}
        list_name = "top"
    kira = load_kira_project(str(root / "jobs.yaml"))
    kf = kira.families[name]
    assert kf.targets == list(targets) and kf.family.variables == tuple(rows["variables"])
    assert kf.family.propagators == rows["propagators"]
    tables = {name: reconstruct_family(kf.family, targets=kf.targets, seeds=kf.seeds, threads=2)}
    (out,) = write_results(kira, tables, str(tmp_path / "results"))
    assert out == str(tmp_path / "results" / name / f"kira_{list_name}.m")
    table = toml_table(tmp_path, {**rows, "targets": [list(t) for t in targets]})
    assert open(out).read().rstrip("\n") == to_mathematica(table, head=name, targets=targets).rstrip("\n")


def _edit(text, old, new):
    assert old in text
    return text.replace(old, new)


# (families, kinematics, jobs, files, what the message must hold)
BAD_PROJECTS = [
    (_edit(BOX_FAMILIES, '["l+p1", 0]', '["l+q1", 0]'), None, None,
     ["integralfamilies.yaml: integralfamilies[0].propagators[1][0]", "unknown name 'q1'"]),
    (_edit(BOX_FAMILIES, "top_level_sectors: [15]", "top_level_sectors: [15]\n    cut_propagators: [1]"), None,
     None, ["integralfamilies[0].cut_propagators: not supported"]),
    (_edit(BOX_FAMILIES, "top_level_sectors: [15]", "top_level_sectors: [15]\n    colour: red"), None, None,
     ["integralfamilies[0]: key 'colour' is not supported"]),
    (None, _edit(BOX_KINEMATICS, "    - [[p1+p3,p1+p3], -s-t]\n", ""), None,
     ["kinematics.yaml: kinematics.scalarproduct_rules", "no rule gives p1.p3"]),
    (None, _edit(BOX_KINEMATICS, "[[p3,p3], 0]", "[[p3,p3], s]\n    - [[p4,p4], 0]"), None,
     ["kinematics.scalarproduct_rules[", "contradicts scalarproduct_rules["]),
    (None, BOX_KINEMATICS + "  symbol_to_replace_by_one: u\n", None,
     ["kinematics.symbol_to_replace_by_one: 'u' is not one of the kinematic_invariants"]),
    (None, _edit(BOX_KINEMATICS, "    - [t, 2]\n", ""), None, ["unknown variable 't'"]),
    (None, None, _edit(BOX_JOBS, "r: 6, s: 1", "r: 6, s: 1, x: 2"), ["reduce[0]: key 'x' is not supported"]),
    (None, None, _edit(BOX_JOBS, "sectors: [15]", "sectors: [16]"), ["reduce[0].sectors[0]: must be at most 15"]),
    (None, None, _edit(BOX_JOBS, "  - kira2math:", "  - kira2fermat:"), ["the job 'kira2fermat' is not supported"]),
    (None, None, _edit(BOX_JOBS, "run_initiate: true", "run_initiate: true\n      data_file: true"),
     ["reduce_sectors: key 'data_file' is not supported"]),
    (None, None, _edit(BOX_JOBS, "        - [box, targets]\n  - kira2form", "        - [box, other]\n  - kira2form"),
     ["kira2math.target[0]: 'other' is no target list of box"]),
    (None, None, None, ["targets:2: 'boxx[1,2,1,1]' belongs to the family 'boxx', not 'box'"]),
    (None, None, "jobs: [", ["jobs.yaml: not valid YAML"]),
    (_edit(BOX_FAMILIES, "top_level_sectors: [15]", "top_level_sectors: [7]"), None, None,
     ["the selected integral box[2,1,1,1] lies outside the top_level_sectors of box (7)"]),
]


@pytest.mark.parametrize("case", range(len(BAD_PROJECTS)))
def test_bad_kira_projects_name_the_file_key_and_fault(tmp_path, case):
    families, kinematics, jobs, parts = BAD_PROJECTS[case]
    files = {"targets": lines("box", BOX_TARGETS), "preferred": lines("box", BOX_PREFERRED)}
    if parts[0].startswith("targets:2"):
        files["targets"] = "box[2,1,1,1]\nboxx[1,2,1,1]\n"
    root = project(tmp_path, families or BOX_FAMILIES, kinematics or BOX_KINEMATICS, jobs or BOX_JOBS, files)
    with pytest.raises(FamilyError) as info:
        load_kira_project(str(root))
    for part in parts:
        assert part in str(info.value), str(info.value)
    if case not in (0, 9):
        return
    # the command says the same, with nothing written
    proc = subprocess.run([sys.executable, "-m", "tarnwick_cli", "kira", str(root), "-q"], capture_output=True,
                          text=True, timeout=120)
    assert proc.returncode == 2 and parts[0] in proc.stderr and not (root / "results").exists()
