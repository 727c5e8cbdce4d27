# The virtual board built with AddressSanitizer and UndefinedBehaviorSanitizer
# (TRELLOW_SANITIZE=ON, the Makefile's build/cmake-asan): the same source
# lists as the plain build, every host object instrumented, and only the test
# groups that exercise the simulator's own code built and run. A report ends
# the process that made it (-fno-sanitize-recover=all; AddressSanitizer's
# reports always do), and is also written to a file that one last test looks
# for, so a report in a trellow-sim started by a test fails the run even where
# that test does not look at the exit status. GCC leaves a float converted to
# an integer it does not fit out of "undefined"; it is undefined all the same,
# and the command line turns user numbers into counts.
set(TRELLOW_SANITIZER_FLAGS -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
# Optimised enough for the runs to be quick. The instrumentation makes GCC
# see uninitialised reads in the standard library's regex and function code
# that are not there (its manual warns of such false warnings under the
# sanitizers); -Werror would stop the build on them.
add_compile_options(${TRELLOW_SANITIZER_FLAGS} -O1 -g -Wno-maybe-uninitialized)
# What the address checks alone miss inside the standard library's blocks:
# an index past size() (its own checks), and a vector's spare capacity, which
# is heap that belongs to it (poisoned until used).
add_compile_definitions(_GLIBCXX_ASSERTIONS _GLIBCXX_SANITIZE_VECTOR)
add_link_options(${TRELLOW_SANITIZER_FLAGS})

# model: the peripherals and the core in-process; debug: the GDB stub
# in-process; cli: trellow-sim itself, as a program.
set(TRELLOW_TEST_GROUPS model debug cli web)

# The tests run with these in their environment (ctest reads the file before
# it starts any), and the trellow-sim processes they start inherit them.
# LeakSanitizer looks at every exit, a test program's and each trellow-sim's
# (it returns from main, whatever ends the run).
set(TRELLOW_SANITIZER_REPORTS "${CMAKE_BINARY_DIR}/sanitizer-reports")
set(report "log_path=${TRELLOW_SANITIZER_REPORTS}/report")
file(WRITE "${CMAKE_BINARY_DIR}/sanitizer-environment.cmake"
     "set(ENV{ASAN_OPTIONS} \"halt_on_error=1:detect_leaks=1:${report}\")\n"
     "set(ENV{UBSAN_OPTIONS} \"halt_on_error=1:print_stacktrace=1:${report}\")\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${CMAKE_BINARY_DIR}/sanitizer-environment.cmake")

# Every test needs the reports folder emptied before it and looked into
# after the last of them.
set(TRELLOW_TEST_PROPERTIES FIXTURES_REQUIRED sanitizer_reports)
add_test(NAME SanitizerReports.Cleared
         COMMAND ${CMAKE_COMMAND} -DDIR=${TRELLOW_SANITIZER_REPORTS} -DSTEP=clear
                 -P ${CMAKE_SOURCE_DIR}/cmake/sanitizer-reports.cmake)
add_test(NAME SanitizerReports.NoneWritten
         COMMAND ${CMAKE_COMMAND} -DDIR=${TRELLOW_SANITIZER_REPORTS} -DSTEP=check
                 -P ${CMAKE_SOURCE_DIR}/cmake/sanitizer-reports.cmake)
set_tests_properties(SanitizerReports.Cleared PROPERTIES FIXTURES_SETUP sanitizer_reports)
set_tests_properties(SanitizerReports.NoneWritten PROPERTIES FIXTURES_CLEANUP sanitizer_reports)
