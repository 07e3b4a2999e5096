// Argument and result types of the bound functions, with the pybind11 casters
// that read and build them through arguments.hpp and results.hpp. The type
// names give the functions their signature lines.
#pragma once

#include <pybind11/pybind11.h>

#include "field/equation.hpp"
#include "module/arguments.hpp"
#include "module/results.hpp"

namespace tarnwick::binding {

// A function name as a template argument, for error messages.
template <std::size_t N> struct FunctionName {
    // Copies the literal with its terminating null, so text is a C string for the readers' error
    // messages. The constexpr constructor lets a string literal stand as a class-type template
    // argument; for example "solve_ibps" gives N = 11.
    constexpr FunctionName(const char (&s)[N]) {
        for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
    }
    // A public array member keeps the type structural, which a non-type template argument
    // requires.
    char text[N];
};

// Argument wrappers: Function and Position (1-based) name the argument in messages.
template <FunctionName Function, int Position> struct IndexArg { std::int32_t value; };
// Each function and position gets its own wrapper type and caster, so the name and position reach
// the reader at compile time.
template <FunctionName Function, int Position> struct EquationsArg { IntEquationList value; };
template <FunctionName Function, int Position> struct EquationTableArg { IntEquationTable value; };
template <FunctionName Function, int Position> struct BlocksArg { IntBlockList value; };
template <FunctionName Function, int Position> struct RowsArg { IntSolvedRowList value; };

// Result wrappers.
struct EquationsResult { IntEquationList value; };
// Result wrappers are only ever returned, and their casters refuse to load.
struct BlocksResult { IntBlockList value; };
struct RowsResult { IntSolvedRowList value; };
struct RowTableResult { IntRowTable value; };

}  // namespace tarnwick::binding

namespace pybind11::detail {

// load always reports success because a rejected value throws from the reader (TypeError per
// arguments.hpp) instead of returning false. Position 1 is loaded first in a call, so the thread's
// exception state is prepared there once per call. cast gives an empty handle because these
// wrappers are never returned.
#define TARNWICK_ARG_CASTER(Wrapper, Name, reader)                                \
    template <tarnwick::binding::FunctionName Function, int Position>              \
    struct type_caster<tarnwick::binding::Wrapper<Function, Position>> {           \
        using Arg = tarnwick::binding::Wrapper<Function, Position>;                \
        PYBIND11_TYPE_CASTER(Arg, const_name(Name));                               \
        bool load(handle src, bool) {                                              \
            if (Position == 1) tarnwick::binding::prepare_thread_for_exceptions(); \
            value.value = tarnwick::binding::reader(src.ptr(), Function.text, Position); \
            return true;                                                           \
        }                                                                          \
        static handle cast(const Arg&, return_value_policy, handle) { \
            return handle();                                                       \
        }                                                                          \
    };

// The names given to const_name become the argument types in the bound functions' signature lines.
// EquationTableArg reads the same Python form as EquationsArg but fills a flat table.
TARNWICK_ARG_CASTER(IndexArg, "int", read_index_argument)
TARNWICK_ARG_CASTER(EquationsArg, "list[dict[int, int]]", read_equations_argument)
TARNWICK_ARG_CASTER(EquationTableArg, "list[dict[int, int]]", read_equation_table_argument)
TARNWICK_ARG_CASTER(BlocksArg, "list[tuple[int, list[dict[int, int]]]]", read_blocks_argument)
TARNWICK_ARG_CASTER(RowsArg, "list[tuple[int, dict[int, int]]]", read_rows_argument)
#undef TARNWICK_ARG_CASTER

#define TARNWICK_RESULT_CASTER(Wrapper, Name, builder)                             \
    template <> struct type_caster<tarnwick::binding::Wrapper> {                   \
        PYBIND11_TYPE_CASTER(tarnwick::binding::Wrapper, const_name(Name));        \
        bool load(handle, bool) { return false; }                                  \
        static handle cast(const tarnwick::binding::Wrapper& result, return_value_policy, handle) { \
            return tarnwick::binding::builder(result.value).release();             \
        }                                                                          \
    };

TARNWICK_RESULT_CASTER(EquationsResult, "list[dict[int, int]]", build_equations)
TARNWICK_RESULT_CASTER(BlocksResult, "list[tuple[int, list[dict[int, int]]]]", build_blocks)
TARNWICK_RESULT_CASTER(RowsResult, "list[tuple[int, dict[int, int]]]", build_rows)
TARNWICK_RESULT_CASTER(RowTableResult, "list[tuple[int, dict[int, int]]]", build_rows)
#undef TARNWICK_RESULT_CASTER

}  // namespace pybind11::detail
