/*
 * Exposes replace_sint to Python; the argument casters unpack the index and the equations, and the
 * rewritten system comes back wrapped in EquationsResult.
 */
#include "module/casters.hpp"
#include "module/registrations.hpp"
#include "reduce/replace_sint.hpp"

namespace tarnwick::binding {

void register_replacement(pybind11::module_& m) {
    m.def(
        "replace_sint",
        [](const IndexArg<"replace_sint", 1>& index, const EquationsArg<"replace_sint", 2>& equations) {
            return EquationsResult{replace_sint(index.value, equations.value)};
        },
        "Replaces variables in the IBP system");
}

}  // namespace tarnwick::binding
