// What a test may expect of the program's pace in the build it runs in.
#pragma once

namespace zemlo::test {

// Under the sanitizers the instrumented program may not keep pace with a speed limit; tests
// there check only that a limit is never exceeded.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kKeepsPaceWithTheLimit = false;
#else
inline constexpr bool kKeepsPaceWithTheLimit = true;
#endif

}  // namespace zemlo::test
