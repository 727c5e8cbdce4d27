# Cross toolchain for the MSP432P401R's Cortex-M4F: Debian's
# gcc-arm-none-eabi with picolibc.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR cortex-m4)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "objcopy for the target")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "size for the target")

# The core with its single-precision FPU, hard-float calling convention.
set(TRELLOW_CPU_FLAGS "-mcpu=cortex-m4 -mthumb -mfloat-abi=hard -mfpu=fpv4-sp-d16")
# picolibc's headers and libraries.
set(TRELLOW_LIBC_FLAGS "--specs=picolibc.specs")

set(CMAKE_C_FLAGS_INIT "${TRELLOW_CPU_FLAGS} ${TRELLOW_LIBC_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${TRELLOW_CPU_FLAGS} ${TRELLOW_LIBC_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "${TRELLOW_CPU_FLAGS}")
# At link time (the compile flags above come along): picolibc's integer-only
# printf, which needs no heap and little stack (picolibc.specs offers
# the same mapping, but would also bind vfscanf, which nothing here links, to
# a stray symbol at address 0), and none of the library's start-up code: the
# firmware brings its own.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--defsym=vfprintf=__i_vfprintf -nostartfiles")

# A bare-metal executable cannot run here; test the compiler with a library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
