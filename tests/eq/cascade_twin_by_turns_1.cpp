// The cascade's twin by turns at 1 pair(s) of lanes (see cascade_twins.h).
#include "cascade_twins.h"

namespace cascade_twins {

template <>
Cascade by_turns<1>() {
    return twin<tesk::eq::TurnWavefront, 1>();
}

}  // namespace cascade_twins
