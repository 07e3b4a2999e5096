// Where every change of loop momenta sends every propagator, for the search
// for maps between sectors. A change of momenta T = [[A, B], [0, X]] (loop
// matrix A, shifts B of the loop momenta by external ones, map X of the
// external momenta) sends the momentum q of propagator p to q T; each image
// is matched to a propagator +-q_b of the same mass through an integer code
// that is linear in T, so that the code of q_p T is
//     code_a[A][p] + code_b[B][p] + code_x[X][p]
// for codes of the parts worked out once. Many changes of momenta move the
// propagators alike: only one per pattern of images (a "kind") is kept.
#pragma once

#include <cstdint>
#include <vector>

namespace tarnwick {

struct PropagatorImages {
    std::size_t kinds = 0;
    std::vector<std::int64_t> image;      // kinds x n: the propagator p becomes, or -1
    std::vector<std::int64_t> map_index;  // per kind, the first map (X, A, B order, B fastest) of that kind
};

// code_a: loops x n, code_b: shifts x n, code_x: externals x n (row-major);
// keys: the codes of +-q_b, ascending and distinct, owner[k] the propagator
// of keys[k]; same_mass: n x n, nonzero where propagators a and b have the
// same mass (an image must keep the mass). Kinds come in ascending order of
// their code sum_p (image[p] + 1) (n + 1)^p.
// Precondition: (n + 1)^n < 2^62, so that a kind's code fits.
PropagatorImages propagator_images(const std::vector<std::int64_t>& code_a, const std::vector<std::int64_t>& code_b,
                                   const std::vector<std::int64_t>& code_x, std::size_t n,
                                   const std::vector<std::int64_t>& keys, const std::vector<std::int64_t>& owner,
                                   const std::vector<std::uint8_t>& same_mass);

}  // namespace tarnwick
