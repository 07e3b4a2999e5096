/*
 * Binds ibps_to_blocks, which reads equations through the position-1 caster and returns blocks
 * built by the BlocksResult caster, with the lock held throughout.
 */
#include "module/casters.hpp"
#include "module/registrations.hpp"
#include "reduce/group_into_blocks.hpp"

namespace tarnwick::binding {

void register_grouping(pybind11::module_& m) {
    m.def(
        "ibps_to_blocks",
        [](const EquationsArg<"ibps_to_blocks", 1>& equations) { return BlocksResult{ibps_to_blocks(equations.value)}; },
        "Groups IBP equations");
}

}  // namespace tarnwick::binding
