/*
 * Binds the three Gauss elimination routines. Each reads its first argument through a position-1
 * caster, runs with the interpreter lock held, and returns rows built by the RowsResult caster.
 */
#include "gauss/operations.hpp"
#include "module/casters.hpp"
#include "module/registrations.hpp"

namespace tarnwick::binding {

void register_elimination(pybind11::module_& m) {
    m.def(
        "gauss_fwd_elim",
        [](const BlocksArg<"gauss_fwd_elim", 1>& blocks, bool progress) {
            return RowsResult{gauss_fwd_elim(blocks.value, progress)};
        },
        "Gauss forward elimination");
    m.def(
        "gauss_bwd_elim",
        [](const RowsArg<"gauss_bwd_elim", 1>& rows, bool progress) { return RowsResult{gauss_bwd_elim(rows.value, progress)}; },
        "Gauss backward elimination");
    // progress has no default and is converted by pybind11 from a Python bool.
    m.def(
        "solve_ibps",
        [](const EquationsArg<"solve_ibps", 1>& equations, bool progress) {
            return RowsResult{solve_ibps(equations.value, progress)};
        },
        "Solves IBP system");
}

}  // namespace tarnwick::binding
