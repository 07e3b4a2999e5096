// The extension module `tarnwick`: its docstring and its functions, registered
// in a fixed order.
#include <pybind11/pybind11.h>

#include "module/arguments.hpp"
#include "module/python_interrupt.hpp"
#include "module/registrations.hpp"

PYBIND11_MODULE(tarnwick, m) {
    // The docstring is the solver functions' fixed one; the type stubs carry
    // the longer description, and the public functions point to the family API.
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
    tarnwick::binding::register_sparse_interpolation(m);
    m.attr("__all__") = pybind11::make_tuple("ibps_to_blocks", "replace_sint", "gauss_fwd_elim", "gauss_bwd_elim",
                                             "solve_ibps", "reduce_ibps", "ibp_system", "seed_integrals",
                                             "LearnedEvaluator", "word_primes", "WORD_PRIMES");
}
