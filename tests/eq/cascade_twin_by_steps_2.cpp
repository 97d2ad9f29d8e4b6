// The cascade's twin by steps at 2 pair(s) of lanes (see cascade_twins.h).
#include "cascade_twins.h"

namespace cascade_twins {

template <>
Cascade by_steps<2>() {
    return twin<tesk::eq::StepWavefront, 2>();
}

}  // namespace cascade_twins
