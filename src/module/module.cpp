// The extension module `tarnwick`: its docstring and its functions, registered
// in a fixed order.
#include <pybind11/pybind11.h>

#include "module/arguments.hpp"
#include "module/python_interrupt.hpp"
#include "module/registrations.hpp"

PYBIND11_MODULE(tarnwick, m) {
    m.doc() =
        "IBP solver using finite fields: the compiled core of tarnwick.\n\n"
        "For integral families start with the family API in tarnwick_family: Family (an integral family), "
        "reduce_family (its reduction at a numeric point modulo 1000003), learn (the reduction learned as a "
        "program over word-size primes) and reconstruct_family (the analytic reduction table, with exporters "
        "for Mathematica, FORM and SymPy); or the `tarnwick` command.\n\n"
        "This module holds the solver functions on equation lists (ibps_to_blocks, replace_sint, "
        "gauss_fwd_elim, gauss_bwd_elim, solve_ibps and the faster reduce_ibps), the IBP relations of a "
        "family at a numeric point (ibp_system, seed_integrals), the learned evaluator (LearnedEvaluator) "
        "and the word-size primes (word_primes, WORD_PRIMES). Names that start with an underscore are "
        "internals of those packages. Long calls release the GIL and stop on Ctrl-C within about 100 ms.";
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
    m.attr("__all__") = pybind11::make_tuple("ibps_to_blocks", "replace_sint", "gauss_fwd_elim", "gauss_bwd_elim",
                                             "solve_ibps", "reduce_ibps", "ibp_system", "seed_integrals",
                                             "LearnedEvaluator", "word_primes", "WORD_PRIMES");
}
