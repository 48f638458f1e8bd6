# 32-bit Linux with the multilib compilers and Debian's i386 libraries.
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
include(${CMAKE_CURRENT_LIST_DIR}/i386-multilib.cmake)
