# The firmware images, cross-built for the MSP432P401R.
#
# trellow_add_image(NAME <name> SOURCES <src...> [OUTPUT_DIR <dir>]
#                   [DEFINITIONS <def...>])
#   Links SOURCES with the board code (vector table, SystemInit, run-time
#   start-up) and the linker script into <dir>/<name>.elf, with <name>.hex,
#   <name>.bin and <name>.map beside it, and prints a size report. SOURCES
#   may include $<TARGET_OBJECTS:...>. DEFINITIONS are compile definitions
#   for SOURCES. <dir> defaults to TRELLOW_FIRMWARE_OUTPUT_DIR. The CMake
#   target is <name>.

set(TRELLOW_EXERCISE 5 CACHE STRING "Exercise that main runs in trellow.elf (2, 3, 4 or 5)")
set_property(CACHE TRELLOW_EXERCISE PROPERTY STRINGS 2 3 4 5)
if(NOT TRELLOW_EXERCISE MATCHES "^[2-5]$")
  message(FATAL_ERROR "TRELLOW_EXERCISE must be 2, 3, 4 or 5, not '${TRELLOW_EXERCISE}'")
endif()

# Rewrites the debug information of each image after the link.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# The images follow the build directory; the Makefile asks for build/firmware.
set(TRELLOW_FIRMWARE_OUTPUT_DIR "${CMAKE_BINARY_DIR}/firmware" CACHE PATH
    "Directory for the firmware images")
set(TRELLOW_LINKER_SCRIPT "${CMAKE_SOURCE_DIR}/linker/msp432p401r.ld")

# The build type adds nothing: every flag is in trellow_firmware_options, so
# the images do not depend on how the build directory was configured (CMake's
# Release would put -O3 -DNDEBUG ahead of -Os, and into the debug
# information's producer string). These shadow the cache entries for this
# directory and the test images below it.
string(TOUPPER "${CMAKE_BUILD_TYPE}" trellow_build_type)
foreach(config DEBUG RELEASE RELWITHDEBINFO MINSIZEREL ${trellow_build_type})
  foreach(lang C CXX ASM)
    set(CMAKE_${lang}_FLAGS_${config} "")
  endforeach()
  set(CMAKE_EXE_LINKER_FLAGS_${config} "")
endforeach()

# How every firmware object is compiled. -Os: timing rests on volatile
# counting loops and the UART, not on code speed, so the smaller code wins.
# -ffp-contract=off keeps the DCO calculation's multiply and add apart.
add_library(trellow_firmware_options INTERFACE)
target_compile_options(trellow_firmware_options INTERFACE
  -Os -g
  -ffp-contract=off
  -ffunction-sections -fdata-sections
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>
  -fno-unwind-tables -fno-asynchronous-unwind-tables
  # The images name their sources relative to the checkout, so the same
  # sources give the same bytes wherever they lie; gdb run from the checkout
  # finds them (the build directory maps to the checkout too, as the
  # compilation directory). The more specific mapping comes last: it wins.
  -ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
  -ffile-prefix-map=${CMAKE_BINARY_DIR}=.
  -Wall -Wextra -Wconversion -Wshadow -Werror)
target_include_directories(trellow_firmware_options INTERFACE
  ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)

# The board code every image links.
add_library(trellow_board OBJECT
  board/startup_msp432p401r_ccs.cpp
  board/system_msp432p401r.cpp
  board/runtime_startup.cpp)
target_link_libraries(trellow_board PRIVATE trellow_firmware_options)

# The exercise modules: linked into every shipped image, and dropped by the
# linker unless main calls them.
add_library(trellow_exercises OBJECT
  app/exercise_2.cpp
  app/exercise_3.cpp
  app/exercise_4.cpp
  app/exercise_5.cpp)
target_link_libraries(trellow_exercises PRIVATE trellow_firmware_options)

function(trellow_add_image)
  cmake_parse_arguments(PARSE_ARGV 0 IMG "" "NAME;OUTPUT_DIR" "SOURCES;DEFINITIONS")
  if(NOT IMG_NAME OR NOT IMG_SOURCES)
    message(FATAL_ERROR "trellow_add_image: NAME and SOURCES are required")
  endif()
  if(IMG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "trellow_add_image: unknown arguments ${IMG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT IMG_OUTPUT_DIR)
    set(IMG_OUTPUT_DIR "${TRELLOW_FIRMWARE_OUTPUT_DIR}")
  endif()
  set(elf "${IMG_OUTPUT_DIR}/${IMG_NAME}.elf")
  set(base "${IMG_OUTPUT_DIR}/${IMG_NAME}")

  add_executable(${IMG_NAME} ${IMG_SOURCES} $<TARGET_OBJECTS:trellow_board>)
  target_link_libraries(${IMG_NAME} PRIVATE trellow_firmware_options)
  target_compile_definitions(${IMG_NAME} PRIVATE ${IMG_DEFINITIONS})
  target_link_options(${IMG_NAME} PRIVATE
    -T${TRELLOW_LINKER_SCRIPT}
    -Wl,--gc-sections
    # Marks where the debug information refers to dropped code, for
    # drop-dead-debug.py; the relocations are removed after it.
    -Wl,--emit-relocs
    -Wl,-Map=${base}.map)
  set_target_properties(${IMG_NAME} PROPERTIES
    OUTPUT_NAME ${IMG_NAME}
    SUFFIX .elf
    RUNTIME_OUTPUT_DIRECTORY ${IMG_OUTPUT_DIR}
    # The C driver links: no C++ library is needed (no exceptions, RTTI or
    # heap), and the C++ driver would add one.
    LINKER_LANGUAGE C
    # The post-link step rewrites the image, so a change to it relinks.
    LINK_DEPENDS "${TRELLOW_LINKER_SCRIPT};${CMAKE_SOURCE_DIR}/cmake/drop-dead-debug.py")
  add_custom_command(TARGET ${IMG_NAME} POST_BUILD
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/drop-dead-debug.py ${elf}
    COMMAND ${CMAKE_OBJCOPY} --remove-relocations=* ${elf}
    COMMAND ${CMAKE_OBJCOPY} -O ihex ${elf} ${base}.hex
    COMMAND ${CMAKE_OBJCOPY} -O binary ${elf} ${base}.bin
    COMMAND ${CMAKE_COMMAND} -DSIZE=${CMAKE_SIZE} -DELF=${elf} -P ${CMAKE_SOURCE_DIR}/cmake/size-report.cmake
    VERBATIM)
endfunction()

# The shipped image runs the exercise chosen in the cache; every exercise's
# own image is always built beside it, so the tests of an exercise find it
# whichever the shipped image runs.
trellow_add_image(NAME trellow
  SOURCES app/main.cpp $<TARGET_OBJECTS:trellow_exercises>
  DEFINITIONS TRELLOW_EXERCISE=${TRELLOW_EXERCISE})
foreach(exercise 2 3 4 5)
  trellow_add_image(NAME trellow-exercise${exercise}
    SOURCES app/main.cpp $<TARGET_OBJECTS:trellow_exercises>
    DEFINITIONS TRELLOW_EXERCISE=${exercise})
endforeach()
