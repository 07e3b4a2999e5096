"""A Kira project read as tarnwick families, reductions and result files.

A project is a directory with config/integralfamilies.yaml and
config/kinematics.yaml, and a jobs file (jobs.yaml in the directory, or any
YAML file given by name; the project is then the file's directory). Read:

- integralfamilies.yaml: `integralfamilies` (a list), each with `name`,
  `loop_momenta`, `top_level_sectors`, `propagators` ([momentum, mass^2]
  pairs).
- kinematics.yaml: `kinematics` with `incoming_momenta`,
  `outgoing_momenta`, `momentum_conservation`, `kinematic_invariants`
  ([name, mass dimension]), `scalarproduct_rules` ([[q1, q2], value], the
  momenta possibly combinations such as "p1+p2") and
  `symbol_to_replace_by_one` (that invariant is set to 1 everywhere).
- the jobs file: `jobs`, with `reduce_sectors` holding `reduce` (the seeds:
  every integral of `sectors` and their subsectors up to r, s and d),
  `select_integrals` with `select_mandatory_recursively` (ranges) and
  `select_mandatory_list` ([family, file] pairs, the file one integral
  fam[...] a line), `preferred_masters` (a file of such lines), and the
  output jobs `kira2math` and `kira2form` with their `target` lists.

Every other key is refused with a message naming the file and key, except
the run_* switches of reduce_sectors (the whole reduction always runs) and
`integral_ordering` and `conditional` are not read. The dimension is the
variable `d`. YAML is read by PyYAML (safe loading) and checked as strictly
as the family files: wrong kinds and unknown names are errors naming where
they sit.
"""

from __future__ import annotations

import os
import re
from dataclasses import dataclass, field
from typing import Any

from tarnwick_family.validation import FamilyError, FamilyTypeError, Where, check_int, check_list

Exponents = tuple[int, ...]

FAMILY_KEYS = ("name", "loop_momenta", "top_level_sectors", "propagators")
KINEMATICS_KEYS = ("incoming_momenta", "outgoing_momenta", "momentum_conservation", "kinematic_invariants",
                   "scalarproduct_rules", "symbol_to_replace_by_one")
REDUCE_KEYS = ("reduce", "select_integrals", "preferred_masters", "run_initiate", "run_triangular",
               "run_back_substitution", "run_firefly", "run_symmetries")
RANGE_KEYS = ("topologies", "sectors", "r", "s", "d")
SELECT_KEYS = ("select_mandatory_recursively", "select_mandatory_list")
OUTPUT_JOBS = {"kira2math": "mathematica", "kira2form": "form"}


@dataclass
class KiraFamily:
    """One family of the project with what the jobs ask of it."""

    name: str
    family: Any                                   # tarnwick_family.Family
    top_sectors: list[int]
    seeds: list[Exponents] = field(default_factory=list)
    targets: list[Exponents] = field(default_factory=list)
    # target lists by name (a list file's name, or "recursively" for ranges)
    lists: dict[str, list[Exponents]] = field(default_factory=dict)
    preferred_masters: list[Exponents] = field(default_factory=list)


@dataclass
class KiraProject:
    root: str
    families: dict[str, KiraFamily]
    outputs: list[tuple[str, str, str]]           # (format, family, list name)
    replaced_by_one: str | None = None


def _load_yaml(path: str) -> Any:
    try:
        import yaml
    except ImportError:  # pragma: no cover - a dependency
        raise FamilyError("reading a Kira project needs PyYAML (pip install pyyaml)") from None
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except FileNotFoundError:
        raise FamilyError(f"{path}: no such file (a Kira project needs it)") from None
    except (OSError, UnicodeDecodeError) as e:
        raise FamilyError(f"{path}: cannot be read: {e}") from None
    try:
        return yaml.safe_load(text)
    except yaml.YAMLError as e:
        raise FamilyError(f"{path}: not valid YAML: {e}") from None


def _mapping(value: Any, where: str, keys: tuple[str, ...], what: str) -> dict:
    if not isinstance(value, dict):
        raise FamilyTypeError(f"{where}: expected {what}, got {type(value).__name__}")
    for key in value:
        if key not in keys:
            raise FamilyError(f"{where}: key {key!r} is not supported (supported: {', '.join(keys)})")
    return value


def _top(path: str, key: str, name: str) -> Any:
    data = _load_yaml(path)
    if not isinstance(data, dict) or key not in data:
        raise FamilyError(f"{path}: expected a mapping with the key {key!r}")
    extra = [k for k in data if k != key]
    if extra:
        raise FamilyError(f"{path}: key {extra[0]!r} is not supported (the file holds {key!r} only)")
    return data[key]


class _KiraWhere(Where):
    """Names a setting of a Kira file in the family checks' messages."""

    def __init__(self, families_path: str, index: int, kinematics_path: str):
        super().__init__("", "key")
        self.families_path, self.index, self.kinematics_path = families_path, index, kinematics_path
        self.rules_label = "scalarproduct_rules"
        self.prefix = f"{families_path}: integralfamilies[{index}] "

    def __call__(self, key: str) -> str:
        if key in ("scalar_products", "external_momenta", "momentum_conservation"):
            kira = {"scalar_products": "scalarproduct_rules", "external_momenta": "incoming_momenta/outgoing_momenta",
                    "momentum_conservation": "momentum_conservation"}[key]
            return f"{self.kinematics_path}: kinematics.{kira}"
        if key == "variables":
            return f"{self.kinematics_path}: kinematics.kinematic_invariants"
        return f"{self.families_path}: integralfamilies[{self.index}].{key}"


def _replace_one(value: Any, symbol: str | None) -> Any:
    if symbol is None or not isinstance(value, str):
        return value
    return re.sub(rf"(?<![A-Za-z0-9_]){re.escape(symbol)}(?![A-Za-z0-9_])", "(1)", value)


def _kinematics(path: str) -> dict:
    k = _mapping(_top(path, "kinematics", "kinematics"), f"{path}: kinematics", KINEMATICS_KEYS,
                 "a mapping of kinematic settings")
    w = f"{path}: kinematics"
    incoming = check_list(k.get("incoming_momenta", []), f"{w}.incoming_momenta", what="a list of momentum names")
    outgoing = check_list(k.get("outgoing_momenta", []) or [], f"{w}.outgoing_momenta",
                          what="a list of momentum names")
    invariants = []
    for i, item in enumerate(check_list(k.get("kinematic_invariants", []) or [], f"{w}.kinematic_invariants",
                                        what="a list of [name, mass dimension] pairs")):
        pair = check_list(item, f"{w}.kinematic_invariants[{i}]", length=2, what="a pair [name, mass dimension]")
        if not isinstance(pair[0], str):
            raise FamilyTypeError(f"{w}.kinematic_invariants[{i}][0]: expected a name, got {pair[0]!r}")
        check_int(pair[1], f"{w}.kinematic_invariants[{i}][1]")
        invariants.append(pair[0])
    one = k.get("symbol_to_replace_by_one")
    if one is not None:
        if not isinstance(one, str) or one not in invariants:
            raise FamilyError(f"{w}.symbol_to_replace_by_one: {one!r} is not one of the kinematic_invariants "
                              f"({', '.join(invariants) or 'none'})")
    if "d" in invariants:
        raise FamilyError(f"{w}.kinematic_invariants: 'd' is the dimension; name the invariant otherwise")
    conservation = k.get("momentum_conservation")
    rules = k.get("scalarproduct_rules", []) or []
    return {"externals": [str(m) for m in incoming + outgoing], "conservation": conservation,
            "invariants": invariants, "one": one, "rules": rules}


def _sector(value: Any, n: int, where: str) -> int:
    sector = check_int(value, where, low=1, high=2**n - 1)
    return sector


def _integral(text: str, name: str | None, n_of, at: str) -> tuple[str, Exponents]:
    """(family, exponents) of a line fam[e1,...,en]; `name` the family it
    must belong to (None: any that n_of knows, n_of giving its size)."""
    m = re.fullmatch(r"([A-Za-z_][A-Za-z0-9_]*)\s*\[([^\]]*)\]", text)
    if m is None:
        raise FamilyError(f"{at}: {text!r} is not an integral {name or 'fam'}[...]")
    head = m.group(1)
    if name is not None and head != name:
        raise FamilyError(f"{at}: {text!r} belongs to the family {head!r}, not {name!r}")
    n = n_of(head)
    if n is None:
        raise FamilyError(f"{at}: {text!r} is no integral of a family of the project")
    parts = [p.strip() for p in m.group(2).split(",")]
    if not all(re.fullmatch(r"[+-]?\d+", p) for p in parts):
        raise FamilyError(f"{at}: {text!r}: the exponents must be integers")
    if len(parts) != n:
        raise FamilyError(f"{at}: {text!r} has {len(parts)} exponents, the family {n}")
    return head, tuple(int(p) for p in parts)


def _integral_file(path: str, name: str | None, n_of, where: str) -> list[tuple[str, Exponents]]:
    """The integrals of a file, one fam[e1,...,en] a line (# comments)."""
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.readlines()
    except (FileNotFoundError, IsADirectoryError):
        raise FamilyError(f"{where}: {path}: no such file") from None
    except (OSError, UnicodeDecodeError) as e:
        raise FamilyError(f"{where}: {path}: cannot be read: {e}") from None
    out = []
    for number, line in enumerate(lines, 1):
        text = line.split("#", 1)[0].strip()
        if text:
            out.append(_integral(text, name, n_of, f"{path}:{number}"))
    return out


def load_kira_project(path: str) -> KiraProject:
    """The families of a Kira project and what its jobs file asks (see the
    module docstring); FamilyError naming the file, key and fault."""
    from tarnwick_family import Family
    from tarnwick_family.momenta import rows_from_momenta
    from tarnwick_family.targets import integrals_of_sectors, merged

    if os.path.isdir(path):
        root = path
        jobs_path = os.path.join(path, "jobs.yaml")
        if not os.path.exists(jobs_path):
            raise FamilyError(f"{path}: no jobs.yaml in the project; give the jobs file itself")
    else:
        jobs_path = path
        root = os.path.dirname(os.path.abspath(path))
    config = os.path.join(root, "config")
    families_path = os.path.join(config, "integralfamilies.yaml")
    kinematics_path = os.path.join(config, "kinematics.yaml")
    kin = _kinematics(kinematics_path)
    one = kin["one"]
    variables = [v for v in kin["invariants"] if v != one] + ["d"]

    families: dict[str, KiraFamily] = {}
    listed = check_list(_top(families_path, "integralfamilies", "families"), f"{families_path}: integralfamilies",
                        what="a list of integral families")
    for i, item in enumerate(listed):
        w = f"{families_path}: integralfamilies[{i}]"
        item = _mapping(item, w, FAMILY_KEYS + ("cut_propagators", "magic_relations", "permutation_option"),
                        "a mapping (name, loop_momenta, top_level_sectors, propagators)")
        for key in ("cut_propagators", "magic_relations", "permutation_option"):
            if key in item and item[key] not in (None, [], 0):
                raise FamilyError(f"{w}.{key}: not supported (tarnwick reduces uncut families and finds "
                                  f"symmetries itself); remove it")
        for key in ("name", "loop_momenta", "propagators"):
            if key not in item:
                raise FamilyError(f"{w}: missing key {key!r}")
        name = item["name"]
        if not isinstance(name, str) or not re.fullmatch(r"[A-Za-z][A-Za-z0-9_]*", name):
            raise FamilyError(f"{w}.name: {name!r} is not a family name (letters, digits, underscores)")
        if name in families:
            raise FamilyError(f"{w}.name: {name!r} appears twice")
        where = _KiraWhere(families_path, i, kinematics_path)
        props = check_list(item["propagators"], f"{w}.propagators", what="a list of [momentum, mass^2] pairs")
        props = [[p[0], _replace_one(p[1], one)] if isinstance(p, list) and len(p) == 2 else p for p in props]
        data = {
            "loop_momenta": item["loop_momenta"],
            "external_momenta": kin["externals"],
            "momentum_conservation": kin["conservation"],
            "propagators": props,
            "scalar_products": [[r[0], _replace_one(r[1], one)] if isinstance(r, list) and len(r) == 2 else r
                                for r in check_list(kin["rules"], f"{kinematics_path}: kinematics.scalarproduct_rules",
                                                    what="a list of rules [[q1, q2], value]")],
            "variables": variables,
        }
        settings = rows_from_momenta(data, where)
        settings["dimension"] = "d"
        settings["name"] = name
        family = Family._from_settings(settings, where)
        n = family.size
        tops = [_sector(s, n, f"{w}.top_level_sectors[{k}]")
                for k, s in enumerate(check_list(item.get("top_level_sectors", [2**n - 1]), f"{w}.top_level_sectors",
                                                 what="a list of sectors"))]
        families[name] = KiraFamily(name=name, family=family, top_sectors=tops)

    jobs = _top(jobs_path, "jobs", "jobs")
    outputs: list[tuple[str, str, str]] = []
    reduced = False
    for j, job in enumerate(check_list(jobs, f"{jobs_path}: jobs", what="a list of jobs")):
        wj = f"{jobs_path}: jobs[{j}]"
        if not isinstance(job, dict) or len(job) != 1:
            raise FamilyError(f"{wj}: expected one job such as reduce_sectors: {{...}}")
        (kind, body), = job.items()
        if kind == "reduce_sectors":
            _reduce_sectors(body, f"{wj}.reduce_sectors", families, root, integrals_of_sectors, merged)
            reduced = True
        elif kind in OUTPUT_JOBS:
            body = _mapping(body, f"{wj}.{kind}", ("target", "reconstruct_mass"), "a mapping with target")
            if body.get("reconstruct_mass") not in (None, False):
                raise FamilyError(f"{wj}.{kind}.reconstruct_mass: not supported")
            for t, pair in enumerate(check_list(body.get("target", []), f"{wj}.{kind}.target",
                                                what="a list of [family, list file] pairs")):
                fam, list_name = check_list(pair, f"{wj}.{kind}.target[{t}]", length=2, what="a pair [family, list]")
                if fam not in families:
                    raise FamilyError(f"{wj}.{kind}.target[{t}]: unknown family {fam!r}")
                if str(list_name) not in families[fam].lists:
                    raise FamilyError(f"{wj}.{kind}.target[{t}]: {list_name!r} is no target list of {fam} "
                                      f"(lists: {', '.join(families[fam].lists) or 'none'})")
                outputs.append((OUTPUT_JOBS[kind], fam, str(list_name)))
        else:
            raise FamilyError(f"{wj}: the job {kind!r} is not supported (supported: reduce_sectors, "
                              f"{', '.join(OUTPUT_JOBS)})")
    if not reduced:
        raise FamilyError(f"{jobs_path}: no reduce_sectors job")
    if not outputs:   # every target list in Mathematica
        outputs = [("mathematica", f.name, name) for f in families.values() for name in f.lists]
    return KiraProject(root=root, families=families, outputs=outputs, replaced_by_one=one)


def _ranges(items: Any, where: str, families: dict, integrals_of_sectors) -> dict[str, list]:
    out: dict[str, list] = {}
    for k, item in enumerate(check_list(items, where, what="a list of {topologies, sectors, r, s, d}")):
        w = f"{where}[{k}]"
        item = _mapping(item, w, RANGE_KEYS, "a mapping {topologies, sectors, r, s, d}")
        for key in ("sectors", "r", "s"):
            if key not in item:
                raise FamilyError(f"{w}: missing key {key!r}")
        names = check_list(item.get("topologies", list(families)), f"{w}.topologies", what="a list of families")
        for t, name in enumerate(names):
            if name not in families:
                raise FamilyError(f"{w}.topologies[{t}]: unknown family {name!r} (families: {', '.join(families)})")
            n = families[name].family.size
            sectors = [_sector(s, n, f"{w}.sectors[{i}]")
                       for i, s in enumerate(check_list(item["sectors"], f"{w}.sectors", what="a list of sectors"))]
            r = check_int(item["r"], f"{w}.r", low=1, high=64)
            s = check_int(item["s"], f"{w}.s", low=0, high=64)
            d = check_int(item["d"], f"{w}.d", low=0, high=64) if "d" in item else None
            out.setdefault(name, []).extend(integrals_of_sectors(n, sectors, r, s, d))
    return out


def _reduce_sectors(body: Any, where: str, families: dict, root: str, integrals_of_sectors, merged) -> None:
    body = _mapping(body, where, REDUCE_KEYS, "a mapping (reduce, select_integrals, preferred_masters, ...)")
    if "reduce" not in body:
        raise FamilyError(f"{where}: missing key 'reduce' (the sectors and r, s, d of the seeds)")
    for name, seeds in _ranges(body["reduce"], f"{where}.reduce", families, integrals_of_sectors).items():
        families[name].seeds = merged(families[name].seeds, seeds)
    select = _mapping(body.get("select_integrals", {}) or {}, f"{where}.select_integrals", SELECT_KEYS,
                      "a mapping (select_mandatory_recursively, select_mandatory_list)")
    if "select_mandatory_recursively" in select:
        for name, targets in _ranges(select["select_mandatory_recursively"],
                                     f"{where}.select_integrals.select_mandatory_recursively", families,
                                     integrals_of_sectors).items():
            f = families[name]
            f.lists["recursively"] = merged(f.lists.get("recursively", []), targets)
    for k, pair in enumerate(check_list(select.get("select_mandatory_list", []) or [],
                                        f"{where}.select_integrals.select_mandatory_list",
                                        what="a list of [family, file] pairs")):
        w = f"{where}.select_integrals.select_mandatory_list[{k}]"
        name, file = check_list(pair, w, length=2, what="a pair [family, file]")
        if name not in families:
            raise FamilyError(f"{w}: unknown family {name!r}")
        f = families[name]
        size = f.family.size
        f.lists[str(file)] = [e for _, e in _integral_file(os.path.join(root, str(file)), name, lambda _: size, w)]
    preferred = body.get("preferred_masters")
    if preferred is not None:
        if not isinstance(preferred, str):
            raise FamilyTypeError(f"{where}.preferred_masters: expected a file name, got {preferred!r}")
        # a file of integrals of any of the families
        for f in families.values():
            f.preferred_masters = []
        sizes = {name: f.family.size for name, f in families.items()}
        for head, e in _integral_file(os.path.join(root, preferred), None, sizes.get, f"{where}.preferred_masters"):
            families[head].preferred_masters.append(e)
    for f in families.values():
        f.targets = merged(*f.lists.values())
        if not f.seeds:
            continue
        if not f.targets:
            raise FamilyError(f"{where}: no integrals selected for {f.name} (select_integrals)")
        for kind, integrals in (("selected integral", f.targets), ("seed", f.seeds)):
            outside = next((e for e in integrals if not any(
                sum(1 << a for a, x in enumerate(e) if x > 0) & ~top == 0 for top in f.top_sectors)), None)
            if outside is not None:
                raise FamilyError(f"{where}: the {kind} {f.name}[{','.join(map(str, outside))}] lies outside the "
                                  f"top_level_sectors of {f.name} ({', '.join(map(str, f.top_sectors))})")
