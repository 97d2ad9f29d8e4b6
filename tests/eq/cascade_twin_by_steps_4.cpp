// The cascade's twin by steps at 4 pair(s) of lanes (see cascade_twins.h).
#include "cascade_twins.h"

namespace cascade_twins {

template <>
Cascade by_steps<4>() {
    return twin<tesk::eq::StepWavefront, 4>();
}

}  // namespace cascade_twins
