# Build once, run on any x86-64-v2 machine, fast where the CPU allows.
#
# Code outside the per-target units is compiled for the baseline (PIXO_MARCH).
# pixo_add_per_target() compiles a set of sources once per instruction set and
# links each copy into one relocatable object of its own in which every symbol
# is made local except the named entry symbols, renamed <symbol>_<target>. So
# no inline function or template instantiated in an AVX-512 copy (the
# standard library's included) can stand in for the baseline copy's at link
# time, which a namespace alone would not prevent. A baseline unit then picks
# one copy at run time (platform/device/include/cpu_target.h).
# PIXO_CPU_TARGET_MAX limits the copies built (e.g. baseline for a sanitizer
# build that tests the scalar paths); the units that choose a copy are told
# (pixo_cpu_choice) and never choose one above it.
set(PIXO_CPU_TARGET_MAX "avx512" CACHE STRING "Highest instruction set to build copies for: baseline, avx2 or avx512")
set(PIXO_CPU_TARGETS_ALL baseline avx2 avx512)
list(FIND PIXO_CPU_TARGETS_ALL "${PIXO_CPU_TARGET_MAX}" PIXO_CPU_TARGET_MAX_INDEX)
if(PIXO_CPU_TARGET_MAX_INDEX LESS 0)
  message(FATAL_ERROR "PIXO_CPU_TARGET_MAX must be baseline, avx2 or avx512, not ${PIXO_CPU_TARGET_MAX}")
endif()
list(SUBLIST PIXO_CPU_TARGETS_ALL 0 ${PIXO_CPU_TARGET_MAX_INDEX} PIXO_CPU_TARGETS)
list(APPEND PIXO_CPU_TARGETS ${PIXO_CPU_TARGET_MAX})

# pixo_cpu_choice(<source>...): the sources choose a copy (cpu_target.h).
# Set on the sources only, so that no other unit's flags change with it.
function(pixo_cpu_choice)
  set_source_files_properties(${ARGN} PROPERTIES
    COMPILE_DEFINITIONS PIXO_CPU_TARGET_MAX=${PIXO_CPU_TARGET_MAX_INDEX})
endfunction()
set(PIXO_CPU_MARCH_baseline x86-64-v2)
set(PIXO_CPU_MARCH_avx2 x86-64-v3)
set(PIXO_CPU_MARCH_avx512 x86-64-v4)
# Each copy is tuned for the first processor of its level rather than for the
# compiler's generic blend (the 3x3 filter's double sums ran 40% slower on an
# AVX2 processor with generic tuning): a choice that does not depend on the
# building machine and changes no result.
set(PIXO_CPU_TUNE_baseline generic)
set(PIXO_CPU_TUNE_avx2 haswell)
set(PIXO_CPU_TUNE_avx512 skylake-avx512)

# pixo_add_per_target(<library> SETTINGS <target> [DEFINITIONS <definition>...]
#                     SYMBOLS <symbol>... SOURCES <source>...)
# Adds the per-target objects of SOURCES to <library>. Each copy is compiled
# with the include directories, definitions and options of SETTINGS (evaluated
# at generation time, so settings made on it later count too) plus
# DEFINITIONS, -march/-mtune=<target's level> and PIXO_TARGET_NS=<target>.
function(pixo_add_per_target library)
  cmake_parse_arguments(A "" "SETTINGS" "DEFINITIONS;SYMBOLS;SOURCES" ${ARGN})
  foreach(t ${PIXO_CPU_TARGETS})
    set(objects ${library}_${t}_objects)
    add_library(${objects} OBJECT ${A_SOURCES})
    set(s ${A_SETTINGS})
    target_include_directories(${objects} PRIVATE $<TARGET_PROPERTY:${s},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${objects} PRIVATE $<TARGET_PROPERTY:${s},COMPILE_DEFINITIONS>
      ${A_DEFINITIONS} PIXO_TARGET_NS=${t})
    target_compile_options(${objects} PRIVATE $<TARGET_PROPERTY:${s},COMPILE_OPTIONS>
      -march=${PIXO_CPU_MARCH_${t}} -mtune=${PIXO_CPU_TUNE_${t}})
    set_target_properties(${objects} PROPERTIES
      CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON POSITION_INDEPENDENT_CODE ON)
    set(renames)
    foreach(sym ${A_SYMBOLS})
      list(APPEND renames --redefine-sym ${sym}=${sym}_${t} --keep-global-symbol=${sym}_${t})
    endforeach()
    set(linked ${CMAKE_CURRENT_BINARY_DIR}/${library}_${t}.o)
    add_custom_command(OUTPUT ${linked}
      COMMAND ${CMAKE_LINKER} -r --force-group-allocation -o ${linked}.all $<TARGET_OBJECTS:${objects}>
      COMMAND ${CMAKE_OBJCOPY} ${renames} ${linked}.all ${linked}
      DEPENDS ${objects} $<TARGET_OBJECTS:${objects}>
      COMMAND_EXPAND_LISTS VERBATIM
      COMMENT "Linking the ${t} copy of ${library}")
    set_source_files_properties(${linked} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
    target_sources(${library} PRIVATE ${linked})
  endforeach()
endfunction()
