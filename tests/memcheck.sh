#!/usr/bin/env bash
# Runs a small solve (both engines, progress text, failing calls) under valgrind
# memcheck and fails if any reported error or definitely or indirectly lost
# block has a frame in the module, pybind11 or the C++ library. CPython's own
# start-up and imports report a few errors of their own; those are listed but
# not counted.
# Usage: tests/memcheck.sh [python]   (a python that can import tarnwick)
set -euo pipefail
py="${1:-python3}"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
PYTHONMALLOC=malloc valgrind --tool=memcheck --leak-check=full --num-callers=40 "$py" -c "
import tarnwick as t
eqs = [{1: 1, 2: 1}, {1: 2, 3: 5}, {2: 3, 3: 1, 4: 7}, {4: 1, 5: 2}, {1: 1, 2: 1}, {5: 1000003, 6: -1}]
assert t.solve_ibps(eqs, False) == t.reduce_ibps(eqs, True) == t.gauss_bwd_elim(t.gauss_fwd_elim(t.ibps_to_blocks(eqs), True), True)
for bad in (lambda: t.replace_sint(5, [{6: 1}, {5: 2}]), lambda: t.solve_ibps([{1: 1.5}], False)):
    try:
        bad()
    except (IndexError, TypeError):
        pass
" > /dev/null 2> "$log"
# Blocks "possibly lost" at import are the binding library's type objects,
# which live as long as the interpreter; they are not counted.
ours=$(awk '/^==[0-9]+== [A-Z0-9]/{hit=0; skip=($0 ~ /possibly lost|still reachable/)} /(at|by) 0x.*(tarnwick|pybind11|libstdc\+\+)/{hit=1} /^==[0-9]+== $/{if (hit && !skip) n++; hit=0} END{print n+0}' "$log")
grep -E "ERROR SUMMARY|definitely lost" "$log" | sed 's/^==[0-9]*== //'
echo "errors or lost blocks with a frame in tarnwick, pybind11 or libstdc++: $ours"
[ "$ours" -eq 0 ]
