// The byte form of a learned system: a magic tag with a version, then every
// field in a fixed order, integers little-endian as the machine holds them
// (the form is for sending between processes of one kind of machine, not for
// archives). Reading checks every length against what is left.
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>

#include "learn/learned_system.hpp"

namespace tarnwick {

namespace {

// The first seven bytes act as the tag and the eighth as the format byte. deserialize gives a
// dedicated message when only the eighth differs, and the bad-header error otherwise.
constexpr char MAGIC[8] = {'T', 'W', 'L', 'E', 'A', 'R', 'N', '2'};

// Appends raw object bytes to out. vec writes a 64-bit element count followed by the contiguous
// elements, and nested writes the outer count followed by each inner vector in that form. Reader
// undoes each call with the same name.
class Writer {
public:
    std::string out;
    // Copies all sizeof(T) bytes, padding included, which is why the kinematic steps in serialize
    // are written field by field instead.
    template <class T> void pod(const T& x) { out.append(reinterpret_cast<const char*>(&x), sizeof(T)); }
    template <class T> void vec(const std::vector<T>& v) {
        pod<std::uint64_t>(v.size());
        out.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
    }
    void nested(const std::vector<std::vector<std::int32_t>>& v) {
        pod<std::uint64_t>(v.size());
        for (const auto& x : v) vec(x);
    }
};

// Walks p_ from the start of the string towards end_. Each read first checks how many bytes are
// left and throws invalid_argument on a shortfall, so a truncated input never reads past end_.
// Only pointers into the string are kept, so it must outlive the Reader.
class Reader {
public:
    explicit Reader(const std::string& s) : p_(s.data()), end_(s.data() + s.size()) {}
    template <class T> T pod() {
        need(sizeof(T));
        T x;
        std::memcpy(&x, p_, sizeof(T));
        p_ += sizeof(T);
        return x;
    }
    template <class T> void pod(T& x) { x = pod<T>(); }
    template <class T> void vec(std::vector<T>& v) {
        const auto n = pod<std::uint64_t>();
        // Dividing the remaining bytes by sizeof(T) avoids overflowing n * sizeof(T). For example,
        // n = 2^61 with 8-byte elements would wrap to 0, but here it is rejected before resize
        // allocates anything.
        if (n > static_cast<std::uint64_t>(end_ - p_) / sizeof(T)) fail();
        v.resize(n);
        std::memcpy(v.data(), p_, n * sizeof(T));
        p_ += n * sizeof(T);
    }
    void nested(std::vector<std::vector<std::int32_t>>& v) {
        const auto n = pod<std::uint64_t>();
        // Each inner vector needs at least its 8-byte count, so a count larger than the remaining
        // bytes cannot be genuine. Rejecting it bounds the allocation by the input size.
        if (n > static_cast<std::uint64_t>(end_ - p_)) fail();
        v.resize(n);
        for (auto& x : v) vec(x);
    }
    void bytes(const char* expect, std::size_t n) {
        need(n);
        if (std::memcmp(p_, expect, n) != 0) throw std::invalid_argument("not a learned reduction (bad header)");
        p_ += n;
    }
    bool done() const { return p_ == end_; }

private:
    void need(std::size_t n) const {
        if (static_cast<std::size_t>(end_ - p_) < n) fail();
    }
    [[noreturn]] static void fail() { throw std::invalid_argument("a learned reduction's bytes are truncated or damaged"); }
    const char* p_;
    const char* end_;
};

// The single list of field order, shared by both directions. IO is a Writer with a const system or
// a Reader with a mutable one, and io.vec, io.nested and io.pod dispatch to the write or the read.
// Any change here changes the byte form for both sides at once.
template <class IO, class S> void fields(IO& io, S& s) {
    io.vec(s.seed_exponents);
    io.vec(s.eq_seed);
    io.vec(s.eq_relation);
    io.vec(s.eq_terms);
    io.vec(s.term_col);
    io.vec(s.term_delta);
    io.vec(s.fw_eq);
    io.vec(s.fw_ops);
    io.vec(s.fw_zero);
    io.vec(s.fw_pattern);
    io.vec(s.fw_op_row);
    io.vec(s.fw_zero_col);
    io.vec(s.fw_pattern_col);
    io.vec(s.bk_row);
    io.vec(s.bk_ops);
    io.vec(s.bk_zero);
    io.vec(s.bk_pattern);
    io.vec(s.bk_op_final);
    io.vec(s.bk_op_pos);
    io.vec(s.bk_zero_col);
    io.vec(s.bk_pattern_col);
    io.vec(s.master_col);
    io.vec(s.target_final);
    io.vec(s.target_master);
    io.nested(s.masters);
    io.nested(s.targets);
    io.nested(s.shape.momenta);
    // For a Writer, pod(const T&) appends the value; for a Reader, the pod(T&) overload assigns
    // into it.
    io.pod(s.coefficients.inputs);
    io.vec(s.coefficients.kind);
    io.vec(s.coefficients.step_terms);
    io.vec(s.coefficients.operand);
    io.vec(s.coefficients.constant);
    io.vec(s.coefficients.negative);
    io.vec(s.coefficients.numerator_starts);
    io.vec(s.coefficients.denominator_starts);
    io.vec(s.coefficients.numerator_limbs);
    io.vec(s.coefficients.denominator_limbs);
    io.vec(s.coefficients.outputs);
}

}  // namespace

std::string serialize(const LearnedSystem& s) {
    Writer w;
    w.out.append(MAGIC, sizeof MAGIC);
    w.pod<std::int32_t>(s.shape.loops);
    w.pod<std::int32_t>(s.shape.externals);
    w.pod<std::int32_t>(s.shape.n);
    w.pod<std::int32_t>(s.variables);
    w.pod<std::uint32_t>(s.columns);
    // The reader takes 8 bytes for each of these four counters, so they must stay 64-bit wide to
    // keep the byte form aligned.
    w.pod(s.generated_equations);
    w.pod(s.generated_integrals);
    w.pod(s.independent_equations);
    w.pod(s.multiplications);
    w.pod<std::uint64_t>(s.kinematics.size());
    // Step by step, so that the padding after each operation is written as
    // zeros rather than as whatever the memory held: the same system always
    // gives the same bytes. The layout is the one the reader copies in.
    static_assert(sizeof(KinematicStep) == 24 && offsetof(KinematicStep, a) == 8 && offsetof(KinematicStep, b) == 16);
    // Each program is written as its step count, then 24 bytes per step: op as int32, four zero
    // bytes where the padding sits, then a and b. This matches the asserted layout, so the
    // reader's memcpy in r.vec(prog) restores the same steps.
    for (const auto& prog : s.kinematics) {
        w.pod<std::uint64_t>(prog.size());
        for (const KinematicStep& step : prog) {
            w.pod<std::int32_t>(static_cast<std::int32_t>(step.op));
            w.pod<std::uint32_t>(0);
            w.pod(step.a);
            w.pod(step.b);
        }
    }
    fields(w, s);
    return w.out;
}

LearnedSystem deserialize(const std::string& bytes) {
    // Fires only when the first seven header bytes match and the eighth differs, so the message
    // can show both format bytes. Any other header mismatch falls through to r.bytes and its
    // bad-header error.
    if (bytes.size() >= sizeof MAGIC && bytes.compare(0, sizeof MAGIC - 1, MAGIC, sizeof MAGIC - 1) == 0 &&
        bytes[sizeof MAGIC - 1] != MAGIC[sizeof MAGIC - 1])
        throw std::invalid_argument(std::string("a learned reduction of format version '") + bytes[sizeof MAGIC - 1] +
                                    "', written by another version of tarnwick (this one reads '" +
                                    MAGIC[sizeof MAGIC - 1] + "'): learn it again");
    Reader r(bytes);
    r.bytes(MAGIC, sizeof MAGIC);
    LearnedSystem s;
    s.shape.loops = r.pod<std::int32_t>();
    s.shape.externals = r.pod<std::int32_t>();
    s.shape.n = r.pod<std::int32_t>();
    s.variables = r.pod<std::int32_t>();
    s.columns = r.pod<std::uint32_t>();
    s.generated_equations = r.pod<std::uint64_t>();
    s.generated_integrals = r.pod<std::uint64_t>();
    s.independent_equations = r.pod<std::uint64_t>();
    s.multiplications = r.pod<std::uint64_t>();
    const auto programs = r.pod<std::uint64_t>();
    // Each program needs at least its 8-byte count, so a count above the total input size is
    // rejected before resize allocates.
    if (programs > bytes.size()) throw std::invalid_argument("a learned reduction's bytes are truncated or damaged");
    s.kinematics.resize(programs);
    for (auto& prog : s.kinematics) r.vec(prog);
    fields(r, s);
    // Leftover bytes after the last field count as damage, just like missing ones.
    if (!r.done()) throw std::invalid_argument("a learned reduction's bytes are truncated or damaged");
    // Structural checks, so that damaged bytes cannot make evaluation read
    // outside its arrays.
    auto bad = [] { throw std::invalid_argument("a learned reduction's bytes are inconsistent"); };
    const std::size_t n = static_cast<std::size_t>(s.shape.n);
    // The short-circuit order checks externals >= 0 before it is squared. For example, n = 7 and
    // externals = 2 require 7 + 4 + 1 = 12 kinematic programs, and the coefficient program must
    // take exactly that many inputs.
    if (s.shape.n < 1 || s.shape.n > 32 || s.shape.loops < 1 || s.shape.externals < 0 || s.shape.momenta.size() != n ||
        s.kinematics.size() != n + static_cast<std::size_t>(s.shape.externals * s.shape.externals) + 1 ||
        s.coefficients.inputs != s.kinematics.size())
        bad();
    try {
        // Its invalid_argument is replaced by the generic inconsistency message; other exception
        // types pass through. Failures from check_program below are not caught here.
        check_coefficient_program(s.coefficients);
    } catch (const std::invalid_argument&) {
        bad();
    }
    // Further-relation equations use their term_delta as an index into the coefficient program's
    // outputs, so this count bounds them.
    const std::size_t further = s.coefficients.outputs.size();
    for (const auto& m : s.shape.momenta)
        if (m.size() != static_cast<std::size_t>(s.shape.loops + s.shape.externals)) bad();
    for (const auto& prog : s.kinematics) check_program(prog, s.variables);
    // Validates an offset array: items + 1 entries, the first 0, the last the length of the
    // indexed array, and never decreasing, so item i owns [st[i], st[i + 1]). The size test comes
    // first, which keeps front() and back() off an empty array. For example, {0, 3, 3, 5} over 5
    // entries gives three items, the middle one empty.
    auto starts_ok = [&](const Starts& st, std::size_t items, std::size_t total) {
        if (st.size() != items + 1 || st.front() != 0 || st.back() != total) bad();
        for (std::size_t i = 0; i + 1 < st.size(); ++i)
            if (st[i] > st[i + 1]) bad();
    };
    // The cast to size_t turns a negative signed value into a huge one, so negative values fail
    // too.
    auto below = [&](const auto& v, std::size_t limit) {
        for (auto x : v)
            if (static_cast<std::size_t>(x) >= limit) bad();
    };
    const std::size_t eqs = s.eq_seed.size(), rows = s.fw_eq.size(), finals = s.bk_row.size();
    // Each seed holds n exponents, so the seed count is seed_exponents.size() / n.
    if (s.eq_relation.size() != eqs || s.seed_exponents.size() % n != 0) bad();
    starts_ok(s.eq_terms, eqs, s.term_col.size());
    if (s.term_delta.size() != s.term_col.size()) bad();
    below(s.term_col, s.columns);
    for (std::size_t e = 0; e < eqs; ++e) {
        const std::uint32_t r = s.eq_relation[e];
        // an IBP relation names its seed; the others come from none (0, or
        // as written before systems without seeds, any seed: never read)
        const bool ibp = r != FURTHER_RELATION && r != ZERO_RELATION;
        if (s.eq_seed[e] >= s.seed_exponents.size() / n && (ibp || s.eq_seed[e] != 0)) bad();
        // The term_delta bound depends on the equation's kind: the number of coefficient outputs
        // for a further relation, only 0 for a zero relation, and shape.deltas() for an IBP
        // relation.
        const std::size_t limit = r == FURTHER_RELATION ? further
                                  : r == ZERO_RELATION  ? 1
                                                        : static_cast<std::size_t>(s.shape.deltas());
        if (r != FURTHER_RELATION && r != ZERO_RELATION && r >= static_cast<std::uint32_t>(s.shape.relations())) bad();
        for (std::uint32_t i = s.eq_terms[e]; i < s.eq_terms[e + 1]; ++i)
            if (s.term_delta[i] >= limit) bad();
    }
    below(s.fw_eq, eqs);
    starts_ok(s.fw_ops, rows, s.fw_op_row.size());
    starts_ok(s.fw_zero, rows, s.fw_zero_col.size());
    starts_ok(s.fw_pattern, rows, s.fw_pattern_col.size());
    for (std::size_t k = 0; k < rows; ++k) {
        // Each forward row needs at least one pattern entry, and its reductions may name only
        // earlier rows. The forward program therefore runs in row order with no forward
        // references.
        if (s.fw_pattern[k] == s.fw_pattern[k + 1]) bad();
        for (std::uint32_t o = s.fw_ops[k]; o < s.fw_ops[k + 1]; ++o)
            if (s.fw_op_row[o] >= k) bad();
    }
    below(s.fw_zero_col, s.columns);
    below(s.fw_pattern_col, s.columns);
    below(s.bk_row, rows);
    starts_ok(s.bk_ops, finals, s.bk_op_final.size());
    starts_ok(s.bk_zero, finals, s.bk_zero_col.size());
    starts_ok(s.bk_pattern, finals, s.bk_pattern_col.size());
    if (s.bk_op_pos.size() != s.bk_op_final.size()) bad();
    for (std::size_t f = 0; f < finals; ++f)
        for (std::uint32_t o = s.bk_ops[f]; o < s.bk_ops[f + 1]; ++o) {
            const std::uint32_t k = s.bk_row[f];
            // A back reduction may name only an earlier final row. Its position must lie strictly
            // after the first entry and inside the forward pattern of its own row: for a 4-entry
            // row, positions 1 to 3.
            if (s.bk_op_final[o] >= f || s.bk_op_pos[o] == 0 || s.bk_op_pos[o] >= s.fw_pattern[k + 1] - s.fw_pattern[k]) bad();
        }
    below(s.bk_zero_col, s.columns);
    below(s.bk_pattern_col, s.columns);
    below(s.master_col, s.columns);
    if (s.masters.size() != s.master_col.size() || s.target_final.size() != s.targets.size() ||
        s.target_master.size() != s.targets.size())
        bad();
    // Marks the master columns, so each target can be checked to reduce onto masters only.
    std::vector<char> master(s.columns, 0);
    for (auto c : s.master_col) master[c] = 1;
    for (std::size_t t = 0; t < s.targets.size(); ++t) {
        if (s.target_final[t] >= static_cast<std::int64_t>(finals)) bad();
        // A negative target_final means the target is itself a master, named by target_master.
        // Otherwise every column of its final row must be a master column, which
        // index_output_pairs relies on when it looks up master_pos.
        if (s.target_final[t] < 0) {
            if (s.target_master[t] < 0 || static_cast<std::size_t>(s.target_master[t]) >= s.masters.size()) bad();
        } else {
            const auto f = static_cast<std::size_t>(s.target_final[t]);
            for (std::uint32_t u = s.bk_pattern[f]; u < s.bk_pattern[f + 1]; ++u)
                if (!master[s.bk_pattern_col[u]]) bad();
        }
    }
    // The output pairs are not part of the byte form; they are rebuilt from the checked fields on
    // every load.
    index_output_pairs(s);
    return s;
}

}  // namespace tarnwick
