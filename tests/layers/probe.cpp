// Compiled with a layer's include path: the header it may include must be found, the one across
// the boundary must not (tests/layers/CMakeLists.txt).
#include TESK_EQ_PROBE_ALLOWED
#include TESK_EQ_PROBE_REFUSED
