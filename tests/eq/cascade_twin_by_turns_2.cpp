// The cascade's twin by turns at 2 pair(s) of lanes (see cascade_twins.h).
#include "cascade_twins.h"

namespace cascade_twins {

template <>
Cascade by_turns<2>() {
    return twin<tesk::eq::TurnWavefront, 2>();
}

}  // namespace cascade_twins
