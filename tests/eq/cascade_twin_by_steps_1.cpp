// The cascade's twin by steps at 1 pair(s) of lanes (see cascade_twins.h).
#include "cascade_twins.h"

namespace cascade_twins {

template <>
Cascade by_steps<1>() {
    return twin<tesk::eq::StepWavefront, 1>();
}

}  // namespace cascade_twins
