// Bindings of the learned reduction: learning, the evaluator object (batches
// of points, the lock released, picklable), and the table of word primes.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "learn/learned_system.hpp"
#include "learn/evaluate_reference.hpp"
#include "learn/trace_sizes.hpp"
#include "field/word_field.hpp"
#include "module/python_interrupt.hpp"
#include "module/registrations.hpp"

namespace py = pybind11;

namespace tarnwick::binding {

namespace {

// The number of primes computed at import for WORD_PRIMES.
constexpr std::size_t PRIME_TABLE = 1000;

// The pickled form of an evaluator: a tag, a BLAKE2b-256 digest of the tag
// and the body, then the body (the core's byte form). The digest is taken
// with Python's hashlib, which every interpreter has, so that the core needs
// no cryptographic library of its own; loading refuses any state whose digest
// does not match, so a damaged file or transfer never gives wrong numbers.
constexpr char SEALED[8] = {'T', 'W', 'L', 'R', 'N', 'C', 'K', '1'};
// Passed to blake2b as digest_size, so the computed digest and the stored slice are both 32 bytes.
// The header check needs at least the tag plus these 32 bytes.
constexpr std::size_t DIGEST = 32;
// A state that begins with these seven bytes is refused with its own message before the header
// check. A sealed state never matches them, because its fourth byte differs.
constexpr char UNSEALED[7] = {'T', 'W', 'L', 'E', 'A', 'R', 'N'};  // the old, unchecked pickled forms

// Imports hashlib on each call and needs the interpreter lock, which the pickle hooks hold. The
// person argument personalises the hash, so the digest differs from a plain BLAKE2b-256 of the
// same data. The raw 32 digest bytes are returned, not hex.
std::string digest_of(const std::string& data) {
    py::object h = py::module_::import("hashlib")
                       .attr("blake2b")(py::bytes(data), py::arg("digest_size") = DIGEST,
                                        py::arg("person") = py::bytes("tarnwick-learned"));
    return std::string(py::bytes(h.attr("digest")()));
}

// Lays out the tag (8 bytes), the digest (32 bytes) and the body, with the digest covering tag
// plus body; a body of 100 bytes gives a 140-byte state.
py::bytes sealed_state(const LearnedSystem& s) {
    std::string tag(SEALED, sizeof SEALED);
    std::string body = serialize(s);
    std::string sum = digest_of(tag + body);
    return py::bytes(tag + sum + body);
}

// Checks in order: the unchecked tag, then the length and tag, then the digest, and only then
// deserializes. So deserialize never sees a body whose digest failed.
LearnedSystem unsealed_state(const py::bytes& state) {
    const std::string b(state);
    const std::string tag(SEALED, sizeof SEALED);
    if (b.compare(0, sizeof UNSEALED, UNSEALED, sizeof UNSEALED) == 0)
        throw py::value_error(
            "this learned evaluator was saved by an earlier version of tarnwick, without a checksum; it is "
            "not loaded: learn it again");
    // Anything shorter than 40 bytes, or with different first 8 bytes, is refused before any
    // hashing.
    if (b.size() < tag.size() + DIGEST || b.compare(0, tag.size(), tag) != 0)
        throw py::value_error("not a pickled learned evaluator (bad header)");
    // The body is every byte after the 40-byte header.
    std::string body = b.substr(tag.size() + DIGEST);
    // The digest is recomputed over tag plus body and compared with bytes 8 to 39. A changed byte
    // in the body or in the stored digest makes them differ, except through a BLAKE2b collision.
    if (digest_of(tag + body) != b.substr(tag.size(), DIGEST))
        throw py::value_error("a pickled learned evaluator is damaged (its BLAKE2b checksum does not match); it is "
                              "not loaded");
    return deserialize(body);
}

// Each (op, a, b) triple becomes one KinematicStep in the given order, with op cast to KinOp.
KinematicProgram to_program(const std::vector<std::tuple<int, std::int64_t, std::int64_t>>& steps) {
    KinematicProgram p;
    p.reserve(steps.size());
    for (const auto& [op, a, b] : steps) p.push_back(KinematicStep{static_cast<KinOp>(op), a, b});
    return p;
}

using U32Array = py::array_t<std::uint32_t, py::array::c_style | py::array::forcecast>;

// The coefficient program of further relations from its flat Python form:
// steps as [kind, terms, (operand, constant) per term] one after another,
// constants as [negative, numerator limbs, denominator limbs, the numerator's
// limbs, the denominator's] one after another, and the coefficients' values.
CoefficientProgram to_coefficients(std::uint32_t inputs, const U32Array& steps, const U32Array& constants,
                                   const U32Array& outputs) {
    CoefficientProgram p;
    p.inputs = inputs;
    const std::uint32_t* s = steps.data();
    const std::size_t ns = static_cast<std::size_t>(steps.size());
    // Each step takes 2 + 2 * terms words. For example, [0, 2, 1, 0, 2, 1, 1, 1, 3, 0] holds a
    // kind-0 step with terms (1, 0) and (2, 1) in words 0 to 5, then a kind-1 step with term (3,
    // 0) in words 6 to 9.
    for (std::size_t i = 0; i < ns;) {
        // The first test makes s[i + 1] readable before it is used as the term count, and the
        // second keeps every term of the step inside the array. An empty array gives a program
        // with no steps.
        if (i + 2 > ns || i + 2 + 2 * static_cast<std::size_t>(s[i + 1]) > ns)
            throw py::value_error("coefficient_steps: step at word " + std::to_string(i) + " runs past the end");
        // Only kinds 0 and 1 are accepted.
        if (s[i] > 1) throw py::value_error("coefficient_steps: unknown step kind " + std::to_string(s[i]));
        p.kind.push_back(static_cast<std::uint8_t>(s[i]));
        for (std::uint32_t t = 0; t < s[i + 1]; ++t) {
            p.operand.push_back(s[i + 2 + 2 * t]);
            p.constant.push_back(s[i + 3 + 2 * t]);
        }
        // step_terms holds each step's end offset, cumulative, in the flat operand and constant
        // arrays; the example above gives 2 then 3.
        p.step_terms.push_back(static_cast<std::uint32_t>(p.operand.size()));
        i += 2 + 2 * static_cast<std::size_t>(s[i + 1]);
    }
    const std::uint32_t* c = constants.data();
    const std::size_t nc = static_cast<std::size_t>(constants.size());
    // Each constant takes 3 + numerator limbs + denominator limbs words. For example, [1, 2, 1, 5,
    // 6, 7] is a negative constant with numerator limbs 5 and 6 and denominator limb 7, and the
    // next constant starts at word 6.
    for (std::size_t i = 0; i < nc;) {
        // As for the steps, the first test makes both limb counts readable and the second keeps
        // all their limbs inside the array. The sum is taken in size_t.
        if (i + 3 > nc || i + 3 + static_cast<std::size_t>(c[i + 1]) + c[i + 2] > nc)
            throw py::value_error("coefficient_constants: constant at word " + std::to_string(i) + " runs past the end");
        p.negative.push_back(c[i] != 0);
        p.numerator_limbs.insert(p.numerator_limbs.end(), c + i + 3, c + i + 3 + c[i + 1]);
        p.denominator_limbs.insert(p.denominator_limbs.end(), c + i + 3 + c[i + 1], c + i + 3 + c[i + 1] + c[i + 2]);
        // The starts arrays likewise hold each constant's cumulative end offset; the example
        // pushes 2 and 1.
        p.numerator_starts.push_back(static_cast<std::uint32_t>(p.numerator_limbs.size()));
        p.denominator_starts.push_back(static_cast<std::uint32_t>(p.denominator_limbs.size()));
        i += 3 + static_cast<std::size_t>(c[i + 1]) + c[i + 2];
    }
    // Outputs are copied as given, and check_coefficient_program receives the whole assembled
    // program before it is returned.
    p.outputs.assign(outputs.data(), outputs.data() + outputs.size());
    check_coefficient_program(p);
    return p;
}

// A Python tuple of the exponents, in order.
py::tuple as_tuple(const std::vector<std::int32_t>& e) {
    py::tuple t(e.size());
    for (std::size_t i = 0; i < e.size(); ++i) t[i] = e[i];
    return t;
}

// A list with one tuple per exponent vector, in order.
py::list tuples(const std::vector<std::vector<std::int32_t>>& v) {
    py::list out;
    for (const auto& e : v) out.append(as_tuple(e));
    return out;
}

// The number of points of a batch for an evaluation of `s` modulo `prime`,
// after checking the batch's shape and that `prime` is an odd prime below 2^63.
std::size_t checked_points(const LearnedSystem& s,
                           const py::array_t<std::uint64_t, py::array::c_style | py::array::forcecast>& points,
                           std::uint64_t prime) {
    // A batch must be two-dimensional with one column per variable. For 3 variables, 10 points
    // have shape (10, 3), and a flat array of 30 is refused. A batch of zero points passes with
    // count 0.
    if (points.ndim() != 2 || points.shape(1) != s.variables)
        throw std::invalid_argument("points must be an array of shape (count, " + std::to_string(s.variables) + ")");
    WordField check(prime);  // throws for a value that is no odd number below 2^63
    // The primality test comes after WordField has accepted the range, so every prime passed on is
    // odd and below 2^63.
    if (!is_prime_u64(prime)) throw std::invalid_argument(std::to_string(prime) + " is not a prime");
    return static_cast<std::size_t>(points.shape(0));
}

}  // namespace

// The evaluator class wraps LearnedSystem. Pickling goes through sealed_state and unsealed_state,
// so unpickling builds a new LearnedSystem from a checked state.
void register_learn(py::module_& m) {
    py::class_<LearnedSystem>(m, "LearnedEvaluator",
                              "The reduction of a family's targets learned as a straight-line program: "
                              "evaluate(points, prime) gives each target's coefficients on the masters it reaches "
                              "(see pairs); made by tarnwick_family.learn. Picklable: the "
                              "pickle carries a BLAKE2b checksum, and loading refuses one that does not match.")
        .def(
            "evaluate",
            [](const LearnedSystem& s, py::array_t<std::uint64_t, py::array::c_style | py::array::forcecast> points,
               std::uint64_t prime, int threads) {
                const auto count = checked_points(s, points, prime);
                // The output arrays are allocated with the lock held, because creating NumPy
                // arrays needs the interpreter. Their raw pointers are taken here so that the
                // released section calls no Python API.
                py::array_t<std::uint64_t> out({count, s.outputs()});
                py::array_t<std::uint8_t> status(count);
                const std::uint64_t* in = points.data();
                std::uint64_t* o = out.mutable_data();
                std::uint8_t* st = status.mutable_data();
                {
                    // points, out and status are held by this call for the whole evaluation, so
                    // their buffers stay valid while other Python threads run.
                    py::gil_scoped_release unlocked;
                    evaluate_learned(s, prime, in, count, o, st, threads);
                }
                return py::make_tuple(out, status);
            },
            py::arg("points"), py::arg("prime"), py::arg("threads") = 0,
            "Values at a batch of points: (values, status). points: residues modulo `prime`, shape "
            "(count, variables); values: shape (count, len(pairs)), uint64, column p holding the "
            "coefficient of target pairs[p][0] on master pairs[p][1] (every other coefficient is zero); "
            "status: 0 for a good point, "
            "1 where a kinematic denominator vanishes, 2 where the recorded elimination does not hold "
            "(a pivot vanished); such rows are 0. threads: 0 uses every core. Releases the GIL.")
        .def(
            "_evaluate_portable",
            [](const LearnedSystem& s, py::array_t<std::uint64_t, py::array::c_style | py::array::forcecast> points,
               std::uint64_t prime, int threads) {
                const auto count = checked_points(s, points, prime);
                py::array_t<std::uint64_t> out({count, s.outputs()});
                py::array_t<std::uint8_t> status(count);
                {
                    py::gil_scoped_release unlocked;
                    // Takes the same arguments as evaluate plus a trailing false; everything else
                    // matches evaluate.
                    evaluate_learned(s, prime, points.data(), count, out.mutable_data(), status.mutable_data(),
                                     threads, false);
                }
                return py::make_tuple(out, status);
            },
            py::arg("points"), py::arg("prime"), py::arg("threads") = 0,
            "As evaluate, on the portable loops only (no AVX-512), for tests.")
        .def(
            "_evaluate_reference",
            [](const LearnedSystem& s, py::array_t<std::uint64_t, py::array::c_style | py::array::forcecast> points,
               std::uint64_t prime) {
                const auto count = checked_points(s, points, prime);
                py::array_t<std::uint64_t> out({count, s.outputs()});
                py::array_t<std::uint8_t> status(count);
                {
                    py::gil_scoped_release unlocked;
                    // The reference replay takes no threads argument.
                    evaluate_learned_reference(s, prime, points.data(), count, out.mutable_data(),
                                               status.mutable_data());
                }
                return py::make_tuple(out, status);
            },
            py::arg("points"), py::arg("prime"),
            "As evaluate, by the plain one-point-at-a-time replay that evaluate must match bit for bit "
            "(for tests; slow).")
        .def_property_readonly(
            "pairs",
            [](const LearnedSystem& s) {
                // Fills the (P, 2) array row-major, with row p at o[2p] and o[2p+1]. With P = 2
                // the flat order is target 0, master 0, target 1, master 1.
                const std::size_t P = s.outputs();
                py::array_t<std::int64_t> out({P, std::size_t{2}});
                std::int64_t* o = out.mutable_data();
                for (std::size_t p = 0; p < P; ++p) {
                    o[2 * p] = s.pair_target[p];
                    o[2 * p + 1] = s.pair_master[p];
                }
                return out;
            },
            "The output columns as (target index, master index), shape (outputs, 2), target-major and masters "
            "ascending: the pairs the recorded elimination leaves nonzero; every other coefficient is zero.")
        .def_property_readonly("masters", [](const LearnedSystem& s) { return tuples(s.masters); })
        .def_property_readonly("targets", [](const LearnedSystem& s) { return tuples(s.targets); })
        .def_property_readonly("variables", [](const LearnedSystem& s) { return s.variables; })
        .def_property_readonly("equations", [](const LearnedSystem& s) { return s.eq_seed.size(); },
                               "equations kept after mark and sweep")
        .def_property_readonly("integrals", [](const LearnedSystem& s) { return s.columns; },
                               "integrals the kept equations and their elimination touch")
        .def_property_readonly("generated_equations", [](const LearnedSystem& s) { return s.generated_equations; })
        .def_property_readonly("generated_integrals", [](const LearnedSystem& s) { return s.generated_integrals; })
        .def_property_readonly("independent_equations", [](const LearnedSystem& s) { return s.independent_equations; })
        .def_property_readonly("multiplications", [](const LearnedSystem& s) { return s.multiplications; },
                               "field multiplications per point (inversions: one per kept row, not counted)")
        .def_property_readonly("rows", [](const LearnedSystem& s) { return s.fw_eq.size(); })
        .def_property_readonly(
            "trace",
            [](const LearnedSystem& s) {
                py::dict out;
                // Each (name, count) from trace_sizes becomes one dict entry; a repeated name
                // would keep the last count.
                for (const auto& [name, count] : trace_sizes(s)) out[py::str(name)] = count;
                return out;
            },
            "The straight-line program's size by part (a dict of counts): kept equations and their terms "
            "by kind (ibp, further, zero), forward rows, reductions, multiply-adds and stored entries, final "
            "rows likewise, the coefficient program's products, linear terms and outputs, and the outputs.")
        .def(py::pickle(&sealed_state, &unsealed_state));

    m.def(
        "_learn_reduction",
        [](int loops, int externals, const std::vector<std::vector<std::int32_t>>& momenta,
           const std::vector<std::vector<std::tuple<int, std::int64_t, std::int64_t>>>& kinematics, int variables,
           const std::vector<std::vector<std::int32_t>>& seeds, const std::vector<std::vector<std::int32_t>>& targets,
           std::uint64_t prime, const std::vector<std::uint64_t>& point,
           const py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>& relation_exponents,
           const U32Array& relation_coefficients, const U32Array& relation_starts, const U32Array& coefficient_steps,
           const U32Array& coefficient_constants, const U32Array& coefficient_outputs,
           const std::vector<std::uint32_t>& zero_sectors, int threads,
           const std::vector<std::vector<std::int32_t>>& preferred, bool select_equations) {
            // A negative thread count is refused before any input is copied.
            if (threads < 0) throw py::value_error("learn_reduction: threads must be 0 (every core) or more");
            LearnInput in;
            in.threads = threads;
            // The NumPy inputs are copied into LearnInput while the lock is held, so the learning,
            // which runs without the lock, reads only C++ vectors.
            in.relation_exponents.assign(relation_exponents.data(), relation_exponents.data() + relation_exponents.size());
            in.relation_coefficients.assign(relation_coefficients.data(),
                                            relation_coefficients.data() + relation_coefficients.size());
            in.relation_starts.assign(relation_starts.data(), relation_starts.data() + relation_starts.size());
            // Relation i spans relation_starts[i] to relation_starts[i + 1], so an empty array
            // becomes [0]: zero relations, with the leading start still present.
            if (in.relation_starts.empty()) in.relation_starts.push_back(0);
            in.zero_sectors = zero_sectors;
            in.preferred = preferred;
            in.select_equations = select_equations;
            in.shape.loops = loops;
            in.shape.externals = externals;
            // n is the number of propagators, one per momentum row.
            in.shape.n = static_cast<int>(momenta.size());
            in.shape.momenta = momenta;
            for (const auto& k : kinematics) in.kinematics.push_back(to_program(k));
            // The coefficient program's inputs are the kinematic quantities, one per kinematic
            // program, so 3 programs give inputs = 3. The checks in to_coefficients raise
            // ValueError here, before the lock is released.
            in.coefficients = to_coefficients(static_cast<std::uint32_t>(kinematics.size()), coefficient_steps,
                                              coefficient_constants, coefficient_outputs);
            in.variables = variables;
            in.seeds = seeds;
            in.targets = targets;
            in.prime = prime;
            in.point = point;
            LearnResult r;
            {
                py::gil_scoped_release unlocked;
                // Learning runs without the lock. python_interrupt lets a pending signal stop it
                // by Interrupted, which becomes the signal handler's exception.
                r = learn_reduction(in, python_interrupt());
            }
            py::list unreduced;
            // Each unreduced target becomes a pair of its target tuple and a list of the integral
            // tuples outside the seeds.
            for (const auto& u : r.unreduced) unreduced.append(py::make_tuple(as_tuple(u.target), tuples(u.outside)));
            py::object evaluator = py::none();
            // An evaluator is returned only when the point was not unlucky and every target was
            // reduced. Otherwise None is returned and the learned system is dropped with r.
            if (!r.unlucky_point && r.unreduced.empty()) evaluator = py::cast(std::move(r.system));
            py::dict seconds;
            seconds["generation"] = r.generation_seconds;
            seconds["ordering"] = r.ordering_seconds;
            seconds["elimination"] = r.elimination_seconds;
            seconds["selection"] = r.selection_seconds;
            // The seconds dict holds the four stages in this fixed key order.
            return py::make_tuple(evaluator, unreduced, r.unlucky_point, seconds);
        },
        py::arg("loops"), py::arg("externals"), py::arg("momenta"), py::arg("kinematics"), py::arg("variables"),
        py::arg("seeds"), py::arg("targets"), py::arg("prime"), py::arg("point"),
        py::arg("relation_exponents") = py::array_t<std::int32_t>(0),
        py::arg("relation_coefficients") = py::array_t<std::uint32_t>(0),
        py::arg("relation_starts") = py::array_t<std::uint32_t>(0),
        py::arg("coefficient_steps") = py::array_t<std::uint32_t>(0),
        py::arg("coefficient_constants") = py::array_t<std::uint32_t>(0),
        py::arg("coefficient_outputs") = py::array_t<std::uint32_t>(0),
        py::arg("zero_sectors") = std::vector<std::uint32_t>{}, py::arg("threads") = 0,
        py::arg("preferred") = std::vector<std::vector<std::int32_t>>{}, py::arg("select_equations") = true,
        "Learns the reduction of `targets` at `point` (residues) modulo `prime`. kinematics: one "
        "postfix program per squared mass, external product (E x E, row-major) and d. Further "
        "relations sum c I = 0: relation i has the terms relation_starts[i]..relation_starts[i+1], term t "
        "the exponents relation_exponents[t] and coefficient number relation_coefficients[t] of one "
        "shared straight-line program over the kinematic quantities (value 0 is 1, values 1.. the "
        "quantities, then one per step): coefficient_steps holds its steps as [kind (0 linear: sum of "
        "constant * value, 1 product of two values), terms, (value, constant) per term], "
        "coefficient_constants its exact rational constants as [negative, numerator limbs, denominator "
        "limbs, the limbs (32 bits, least significant first)], coefficient_outputs each coefficient's "
        "value; zero_sectors: sectors (bitmasks) whose integrals are 0; threads: for generation and "
        "sorting (0: every core; the elimination is serial); preferred: integrals ordered as the simplest "
        "of their number of positive exponents (masters before any other there where they can be); "
        "select_equations: keep only the equations that eliminations with simpler seeds first used for the "
        "targets where the program is shorter (the same reduction; false: those the whole system's "
        "elimination uses). Returns "
        "(evaluator or None, unreduced targets as (target, integrals outside the seeds), whether a "
        "kinematic denominator vanished at the point, seconds per stage: generation, ordering, "
        "elimination, selection). Use tarnwick_family.learn.");

    // pybind11 converts the returned vector to a list.
    m.def("word_primes", &word_primes, py::arg("count"), "The `count` largest primes below 2^63, largest first.");
    // WORD_PRIMES is computed once at import as a tuple of the 1000 largest primes below 2^63,
    // largest first, the same as word_primes(1000).
    m.attr("WORD_PRIMES") = py::tuple(py::cast(word_primes(PRIME_TABLE)));
}

}  // namespace tarnwick::binding
