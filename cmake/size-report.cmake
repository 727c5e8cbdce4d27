# Prints one image's size report: flash and RAM used per section and in
# total, against the chip's 256 KB flash and 64 KB SRAM.
#   cmake -DSIZE=<arm-none-eabi-size> -DELF=<image.elf> -P size-report.cmake
execute_process(COMMAND ${SIZE} -A -d ${ELF} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "size report: ${SIZE} failed on ${ELF}")
endif()

set(flash 0)
set(ram 0)
set(stack 0)
set(flash_parts "")
set(ram_parts "")
string(REPLACE "\n" ";" lines "${out}")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^(\\.[A-Za-z0-9_.]+) +([0-9]+) +([0-9]+)")
    continue()
  endif()
  set(name ${CMAKE_MATCH_1})
  set(size ${CMAKE_MATCH_2})
  set(addr ${CMAKE_MATCH_3})
  # Debug and build notes are not loaded; empty sections say nothing.
  if(size EQUAL 0 OR name MATCHES "^\\.(debug|comment|ARM\\.attributes|stab)")
    continue()
  endif()
  if(name STREQUAL ".stack")
    set(stack ${size})
  elseif(addr LESS 536870912) # below 0x20000000: main flash
    math(EXPR flash "${flash} + ${size}")
    string(APPEND flash_parts " ${name} ${size}")
  else()
    math(EXPR ram "${ram} + ${size}")
    string(APPEND ram_parts " ${name} ${size}")
    # Initialised data also keeps its initial values in flash.
    if(name MATCHES "^\\.(data|tdata)$")
      math(EXPR flash "${flash} + ${size}")
      string(APPEND flash_parts " ${name}(initial values) ${size}")
    endif()
  endif()
endforeach()

get_filename_component(image ${ELF} NAME)
message("size of ${image}:\n"
        "  flash ${flash} of 262144 bytes:${flash_parts}\n"
        "  RAM   ${ram} of 65536 bytes static:${ram_parts}; stack ${stack}")
