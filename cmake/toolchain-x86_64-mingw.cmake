# 64-bit Windows: the tests' build on machines that cannot run 32-bit Wine.
set(NIMBAL_MINGW_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-toolchain.cmake)
