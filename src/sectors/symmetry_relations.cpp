// One pass over the seeds; each relation is written straight into the
// output, the seed first, then the image's terms.
#include "sectors/symmetry_relations.hpp"

#include <algorithm>
#include <stdexcept>

namespace tarnwick {

SymmetryRelationTable symmetry_relation_table(std::size_t n, std::span<const std::int32_t> seeds,
                                              std::span<const std::uint32_t> seed_group,
                                              std::span<const std::uint32_t> group_jobs,
                                              std::span<const std::int32_t> job_images,
                                              std::span<const std::uint32_t> job_rewrite,
                                              const SymmetryRewrites& rewrites, std::uint32_t one) {
    if (n == 0) throw std::invalid_argument("symmetry_relation_table: no propagators");
    const std::size_t R = seeds.size() / n;
    if (seeds.size() != R * n || seed_group.size() != R)
        throw std::invalid_argument("symmetry_relation_table: seeds and seed_group disagree");
    const std::size_t jobs = job_rewrite.size();
    // Only the last group start is bounded and the starts must not fall; together these keep every
    // group's range of jobs inside job_rewrite and job_images.
    if (job_images.size() != jobs * n || group_jobs.empty() || group_jobs.back() > jobs ||
        !std::is_sorted(group_jobs.begin(), group_jobs.end()))
        throw std::invalid_argument("symmetry_relation_table: group_jobs, job_images and job_rewrite disagree");
    const std::size_t groups = group_jobs.size() - 1;
    for (std::uint32_t g : seed_group)
        if (g >= groups) throw std::invalid_argument("symmetry_relation_table: group index out of range");
    // With no starts there are no rewrites, and then any job's rewrite index fails the check
    // below.
    const std::size_t W = rewrites.starts.empty() ? 0 : rewrites.starts.size() - 1;
    const std::size_t T = W ? rewrites.starts.back() : 0;
    if (rewrites.shifts.size() != T * n || rewrites.coefficients.size() != T || rewrites.fold_vanishes.size() != T)
        throw std::invalid_argument("symmetry_relation_table: rewrite tables disagree");
    for (std::uint32_t w : job_rewrite)
        if (w >= W) throw std::invalid_argument("symmetry_relation_table: rewrite index out of range");

    SymmetryRelationTable out;
    // A first pass counts, per relation, one seed term plus all of its rewrite's terms. This is an
    // upper bound, since folds and dropped relations only remove terms. So the reserves below hold
    // everything, and once the 2^32 test passes the uint32 starts cannot overflow.
    std::size_t estimate = 0, relations = 0;
    for (std::size_t r = 0; r < R; ++r) {
        const std::uint32_t g = seed_group[r];
        relations += group_jobs[g + 1] - group_jobs[g];
        for (std::uint32_t j = group_jobs[g]; j < group_jobs[g + 1]; ++j) {
            const std::uint32_t w = job_rewrite[j];
            estimate += 1 + rewrites.starts[w + 1] - rewrites.starts[w];
        }
    }
    if (estimate > 0xfffffffful) throw std::length_error("symmetry_relation_table: more than 2^32 terms");
    out.exponents.reserve(estimate * n);
    out.coefficients.reserve(estimate);
    out.starts.reserve(relations + 1);
    out.fold_term.reserve(relations);
    out.starts.push_back(0);

    std::vector<std::int32_t> e0(n), term(n);
    for (std::size_t r = 0; r < R; ++r) {
        const std::int32_t* nu = &seeds[r * n];
        const std::uint32_t g = seed_group[r];
        for (std::uint32_t j = group_jobs[g]; j < group_jobs[g + 1]; ++j) {
            const std::int32_t* image = &job_images[static_cast<std::size_t>(j) * n];
            // Only positive exponents move through the map, and two propagators sent to the same
            // image add up; non-positive exponents enter through the rewrite's shifts instead.
            // E.g. nu = (1, 1, -1) with image (1, 1, any) gives e0 = (0, 2, 0).
            std::fill(e0.begin(), e0.end(), 0);
            for (std::size_t a = 0; a < n; ++a) {
                if (nu[a] <= 0) continue;
                if (image[a] < 0 || static_cast<std::size_t>(image[a]) >= n)
                    throw std::invalid_argument("symmetry_relation_table: a positive exponent's image is out of range");
                e0[static_cast<std::size_t>(image[a])] += nu[a];
            }
            const std::uint32_t w = job_rewrite[j];
            const std::uint32_t begin = rewrites.starts[w], end = rewrites.starts[w + 1];
            // the image term that equals the seed, if any (the terms of a
            // rewrite are distinct, so at most one)
            std::uint32_t fold = SymmetryRelationTable::no_fold;
            for (std::uint32_t k = begin; k < end && fold == SymmetryRelationTable::no_fold; ++k) {
                const std::int32_t* d = &rewrites.shifts[static_cast<std::size_t>(k) * n];
                bool same = true;
                // Term k equals the seed exactly when e0 + d_k matches nu in every entry.
                for (std::size_t a = 0; a < n && same; ++a) same = e0[a] + d[a] == nu[a];
                if (same) fold = k;
            }
            const std::size_t size_before = out.coefficients.size();
            // The seed stays unless its folded coefficient 1 + c_k vanishes; if it stays after a
            // fold, it still carries `one` until the caller replaces it.
            const bool seed_kept = fold == SymmetryRelationTable::no_fold || !rewrites.fold_vanishes[fold];
            if (seed_kept) {
                out.exponents.insert(out.exponents.end(), nu, nu + n);
                out.coefficients.push_back(one);
            }
            for (std::uint32_t k = begin; k < end; ++k) {
                // The folded term is absorbed into the seed, or dropped together with it when
                // their sum vanishes.
                if (k == fold) continue;
                const std::int32_t* d = &rewrites.shifts[static_cast<std::size_t>(k) * n];
                for (std::size_t a = 0; a < n; ++a) term[a] = e0[a] + d[a];
                out.exponents.insert(out.exponents.end(), term.begin(), term.end());
                out.coefficients.push_back(rewrites.coefficients[k]);
            }
            if (out.coefficients.size() == size_before) continue;   // I(nu) = I(nu): nothing to say
            // starts holds the running term count, so relation i's terms are [starts[i], starts[i
            // + 1]).
            out.starts.push_back(static_cast<std::uint32_t>(out.coefficients.size()));
            // A fold whose seed was dropped leaves nothing for the caller to replace, so it is
            // recorded as no_fold.
            out.fold_term.push_back(seed_kept ? fold : SymmetryRelationTable::no_fold);
        }
    }
    return out;
}

}  // namespace tarnwick
