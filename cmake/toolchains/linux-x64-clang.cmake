# 64-bit Linux with Debian's clang-14: the fuzzing build where 32-bit
# programs only run under an emulator, or where the 32-bit toolchain is
# missing; the same targets, natively.
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
