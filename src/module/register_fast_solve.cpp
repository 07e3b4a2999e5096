#include "gauss/simplest_first.hpp"
#include "module/casters.hpp"
#include "module/python_interrupt.hpp"
#include "module/registrations.hpp"

namespace tarnwick::binding {

void register_fast_solve(pybind11::module_& m) {
    m.def(
        "reduce_ibps",
        [](const EquationTableArg<"reduce_ibps", 1>& equations, bool progress) {
            // read with the lock held, solved without it, built into Python objects with it again
            pybind11::gil_scoped_release unlocked;
            return RowTableResult{reduce_ibps(equations.value, progress, python_interrupt())};
        },
        pybind11::arg("equations"), pybind11::arg("progress"),
        "Solves IBP system with the fast elimination order");
}

}  // namespace tarnwick::binding
