// The cascade's twin by turns at 4 pair(s) of lanes (see cascade_twins.h).
#include "cascade_twins.h"

namespace cascade_twins {

template <>
Cascade by_turns<4>() {
    return twin<tesk::eq::TurnWavefront, 4>();
}

}  // namespace cascade_twins
