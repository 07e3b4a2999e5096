// The extension module `tarnwick`: its docstring and its functions, registered
// in a fixed order.
#include <pybind11/pybind11.h>

#include "module/arguments.hpp"
#include "module/python_interrupt.hpp"
#include "module/registrations.hpp"

PYBIND11_MODULE(tarnwick, m) {
    m.doc() = "IBP solver using finite fields";
    tarnwick::binding::prepare_thread_for_exceptions();
    tarnwick::binding::register_interrupt();
    tarnwick::binding::register_grouping(m);
    tarnwick::binding::register_replacement(m);
    tarnwick::binding::register_elimination(m);
    tarnwick::binding::register_fast_solve(m);
    tarnwick::binding::register_family(m);
    tarnwick::binding::register_learn(m);
    tarnwick::binding::register_reconstruct(m);
    tarnwick::binding::register_sectors(m);
}
