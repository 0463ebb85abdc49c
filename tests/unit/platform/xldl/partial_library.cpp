// A stand-in libxldl.so that lacks most of the XL_ functions.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) int32_t XL_Init(void) { return 1; }
