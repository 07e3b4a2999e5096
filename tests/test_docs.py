"""The documentation builds from the repository, in strict mode (a warning,
such as a link to a missing page or section, or an API entry that cannot be
collected, is an error), and the README's commands are the ones CI runs."""

import pathlib
import re
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent


def test_documentation_builds_in_strict_mode(tmp_path):
    # `python -m mkdocs`, not the mkdocs script: the script's directory on
    # sys.path would put the `tarnwick` console script in front of the module
    site = tmp_path / "site"
    run = subprocess.run([sys.executable, "-m", "mkdocs", "build", "--strict", "--site-dir", str(site)],
                         cwd=ROOT, capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr
    for page in ["index.html", "families/index.html", "api/tarnwick/index.html", "api/tarnwick_family/index.html"]:
        assert (site / page).is_file(), page
    core = (site / "api/tarnwick/index.html").read_text()
    family = (site / "api/tarnwick_family/index.html").read_text()
    # the core's page is built from its type stubs, the packages' pages from their docstrings
    assert 'id="tarnwick.solve_ibps"' in core and 'id="tarnwick.LearnedEvaluator"' in core
    assert 'id="tarnwick_family.reconstruct_family"' in family
    assert 'id="tarnwick_family.check_int"' not in family


def test_readme_holds_the_commands_ci_runs():
    readme = (ROOT / "README.md").read_text()
    ci = (ROOT / ".ci" / "run").read_text()
    setup_and_run = "python3 -m venv .venv && .venv/bin/pip install . && .venv/bin/tarnwick"
    setup_and_test = "python3 -m venv .venv && .venv/bin/pip install '.[test]' && .venv/bin/python -m pytest"
    assert setup_and_run in readme
    assert setup_and_test in readme and setup_and_test in ci


def test_readme_links_to_pages_that_exist():
    import re
    readme = (ROOT / "README.md").read_text()
    links = re.findall(r"\]\((docs/[^)#]+)(?:#[^)]*)?\)", readme)
    assert links
    for link in links:
        assert (ROOT / link).is_file(), link


def _blocks(path, language):
    import re
    return re.findall(rf"```{language}\n(.*?)```", (ROOT / path).read_text(), re.S)


def test_the_first_family_runs_as_the_pages_show(tmp_path, monkeypatch, capsys):
    # the family of the README and of docs/first-family.md reduces to what both
    # show, and the Python examples of the page run on its table as written
    from tarnwick_family import load_family_file, reconstruct_family

    monkeypatch.chdir(tmp_path)
    for path in ["README.md", "docs/first-family.md"]:
        (tmp_path / "bubble.toml").write_text(_blocks(path, "toml")[0])
        family, settings = load_family_file("bubble.toml")
        table = reconstruct_family(family, settings["top"], settings["dots"], settings["numerators"],
                                   settings["targets"], threads=1)
        assert table.masters == [(1, 1), (1, 0)], path
        c = table.expression((2, 1))
        line = f"I(2,1) = ({c[(1, 1)]})*I(1,1) + ({c[(1, 0)]})*I(1,0)"
        text = (ROOT / path).read_text()
        assert line in text and "master integrals (2): I(1,1) I(1,0)" in text, path
    table.write(str(tmp_path / "bubble.txt"))
    for block in _blocks("docs/first-family.md", "python"):
        exec(compile(block, "first-family.md", "exec"), {})
    printed = capsys.readouterr().out.strip()
    assert printed == "(d - 2)/(2*m2*(-m2 + s))"
    (rule,) = [x for x in table.to_mathematica().splitlines() if x.startswith("bubble[2,1] -> ")]
    shown = re.search(r"`(bubble\[2,1\] -> [^`]*?) \+ \.\.\.`", (ROOT / "README.md").read_text()).group(1)
    assert rule.startswith(shown + " + "), (rule, shown)


@pytest.mark.skipif(shutil.which("form") is None, reason="FORM is not installed (Debian package 'form')")
def test_the_first_familys_form_example_runs(tmp_path):
    from tarnwick_family import load_family_file, reconstruct_family

    (tmp_path / "bubble.toml").write_text(_blocks("docs/first-family.md", "toml")[0])
    family, settings = load_family_file(str(tmp_path / "bubble.toml"))
    table = reconstruct_family(family, settings["top"], settings["dots"], settings["numerators"],
                               settings["targets"], threads=1)
    table.write(str(tmp_path / "bubble.frm"))
    text = (ROOT / "docs/first-family.md").read_text()
    program = re.search(r"```\n(#include bubble.frm\n.*?)```", text, re.S).group(1)
    (tmp_path / "load.frm").write_text(program)
    run = subprocess.run(["form", "-q", "load.frm"], cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stdout + run.stderr
    out = "".join(run.stdout.split())
    assert "bubble(1,1)*rat(-d+3,s-m2)" in out and "bubble(2,1)" not in out, run.stdout


def test_files_the_pages_name_exist():
    # a file moved or renamed without its pages following fails here
    import re
    pages = [ROOT / "README.md", *sorted((ROOT / "docs").rglob("*.md"))]
    generated = ("benchmarks/results/",)   # what the benchmarks write
    missing = []
    for page in pages:
        for name in re.findall(r"`((?:src|python|benchmarks|tests|examples|docs)/[^`\s]*)`", page.read_text()):
            name = name.rstrip(".,:;")
            if not name.startswith(generated) and not (ROOT / name).exists():
                missing.append(f"{page.relative_to(ROOT)}: {name}")
    assert not missing, missing
