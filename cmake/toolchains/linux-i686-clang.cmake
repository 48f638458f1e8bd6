# 32-bit Linux with Debian's clang-14 and the i386 libraries: the fuzzing
# build (libFuzzer and the i386 sanitizer runtimes come from Debian's amd64
# libclang-rt-14-dev, which carries them).
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
include(${CMAKE_CURRENT_LIST_DIR}/i386-multilib.cmake)
