// One registration function per group of bound functions.
#pragma once

#include <pybind11/pybind11.h>

namespace tarnwick::binding {

void register_grouping(pybind11::module_& m);     // ibps_to_blocks
void register_replacement(pybind11::module_& m);  // replace_sint
void register_elimination(pybind11::module_& m);  // gauss_fwd_elim, gauss_bwd_elim, solve_ibps
void register_fast_solve(pybind11::module_& m);   // reduce_ibps
void register_family(pybind11::module_& m);       // ibp_system, seed_integrals
void register_learn(pybind11::module_& m);        // learn_reduction, LearnedEvaluator, word primes
void register_reconstruct(pybind11::module_& m);  // GridReconstruction, rational numbers, sparse values
void register_sectors(pybind11::module_& m);
void register_sparse_interpolation(pybind11::module_& m);  // line fits, transposed Vandermonde solves      // propagator_images, rational_solvable

}  // namespace tarnwick::binding
