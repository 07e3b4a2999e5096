// Reading Python arguments into the integer containers, in one pass over the
// objects with the C API.
//
// Accepted kinds: an integer is an int (bool and subclasses included) or an
// object with __index__, within 32 bits; a float never. A sequence is a list, a
// tuple or another sequence that is neither str, bytes nor a dict. An equation
// is a dict (read directly) or another object with items() giving (key, value)
// pairs. A pair (block, solved row) is a sequence of exactly two items.
//
// A rejected value raises TypeError naming where it is and what it is; an
// exception that an argument object raises while it is read propagates
// unchanged. Nothing is ever written to the arguments.
#pragma once

#include <Python.h>

#include <cstdint>

#include "field/equation.hpp"
#include "field/equation_table.hpp"

namespace tarnwick::binding {

// Makes the C++ runtime allocate this thread's exception state now. The C++
// library's thread-local data is allocated on a thread's first throw; if that
// first throw is the allocation failure of an exhausted memory, allocating it
// fails too and the process aborts instead of raising MemoryError. Called at
// import and at the start of every call.
void prepare_thread_for_exceptions();

// `function` and `position` (1-based) name the argument in error messages.
std::int32_t read_index_argument(PyObject* obj, const char* function, int position);
IntEquationList read_equations_argument(PyObject* obj, const char* function, int position);
// The same equations in one flat table.
IntEquationTable read_equation_table_argument(PyObject* obj, const char* function, int position);
IntBlockList read_blocks_argument(PyObject* obj, const char* function, int position);
IntSolvedRowList read_rows_argument(PyObject* obj, const char* function, int position);

}  // namespace tarnwick::binding
