# cmake -P script: installs the build tree BUILD_DIR into a temporary prefix,
# builds the consumer project against it twice (CMake package, pkg-config),
# and runs both from another directory with no pixo setting in the
# environment. Every pixo file the programs load must come from the prefix.
#   -DBUILD_DIR= -DCONSUMER_DIR= -DEXPECTED_VERSION= -DCXX= -DLAUNCHER= -DGENERATOR=
cmake_minimum_required(VERSION 3.20)

execute_process(COMMAND mktemp -d /tmp/pixo-install-test.XXXXXX
  OUTPUT_VARIABLE work OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(prefix ${work}/prefix)
file(MAKE_DIRECTORY ${work}/elsewhere)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n(files kept in ${work})")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

# What a program printed: the package's and host's directories and the files
# it loaded must lie in the prefix; the version must be the project's.
function(check_report report)
  message(STATUS "${report}")
  if(NOT report MATCHES "host modules ${prefix}/")
    message(FATAL_ERROR "the host did not find the installed modules by itself (files kept in ${work})")
  endif()
  foreach(file libpixo_host libpixo_device lintapgpuvek.so)
    if(NOT report MATCHES "loaded ${prefix}/[^\n]*/${file}")
      message(FATAL_ERROR "${file} was not loaded from ${prefix} (files kept in ${work})")
    endif()
  endforeach()
  string(REGEX MATCHALL "loaded [^\n]*" loaded "${report}")
  foreach(line ${loaded})
    if(NOT line MATCHES "^loaded ${prefix}/")
      message(FATAL_ERROR "loaded from outside the prefix: ${line} (files kept in ${work})")
    endif()
  endforeach()
endfunction()

set(launcher)
if(LAUNCHER)
  set(launcher -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER})
endif()
set(clean_env ${CMAKE_COMMAND} -E env --unset=PIXO_MODULE_PATH --unset=LD_LIBRARY_PATH --unset=PYTHONPATH)

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The CMake package.
run(${clean_env} ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${work}/build -G ${GENERATOR}
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${CXX} ${launcher}
  -DCMAKE_PREFIX_PATH=${prefix} -DPIXO_EXPECTED_VERSION=${EXPECTED_VERSION})
run(${CMAKE_COMMAND} --build ${work}/build)
execute_process(COMMAND ${clean_env} ${work}/build/app WORKING_DIRECTORY ${work}/elsewhere
  RESULT_VARIABLE rc OUTPUT_VARIABLE report ERROR_VARIABLE report)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the consumer failed (${rc}):\n${report}\n(files kept in ${work})")
endif()
if(NOT report MATCHES "package version ${EXPECTED_VERSION}\n")
  message(FATAL_ERROR "the CMake package does not report version ${EXPECTED_VERSION}:\n${report}")
endif()
if(NOT report MATCHES "package modules ${prefix}/")
  message(FATAL_ERROR "pixo_MODULE_DIR is not in the prefix:\n${report}")
endif()
check_report("${report}")

# pkg-config: flags from the installed pixo.pc, and the run-time path the
# program needs since the prefix is no system directory.
file(GLOB_RECURSE pc_file ${prefix}/pixo.pc)
get_filename_component(pc_dir "${pc_file}" DIRECTORY)
set(pkg ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} pkg-config)
run(${pkg} --modversion pixo)
string(STRIP "${out}" pc_version)
if(NOT pc_version STREQUAL EXPECTED_VERSION)
  message(FATAL_ERROR "pixo.pc reports version ${pc_version}, not ${EXPECTED_VERSION}")
endif()
run(${pkg} --cflags --libs pixo)
separate_arguments(pc_flags UNIX_COMMAND "${out}")
run(${pkg} --variable=libdir pixo)
string(STRIP "${out}" pc_libdir)
run(${LAUNCHER} ${CXX} -std=c++20 -O1 ${CONSUMER_DIR}/app.cpp -o ${work}/app-pc ${pc_flags}
  -Wl,-rpath,${pc_libdir})
execute_process(COMMAND ${clean_env} ${work}/app-pc WORKING_DIRECTORY ${work}/elsewhere
  RESULT_VARIABLE rc OUTPUT_VARIABLE report ERROR_VARIABLE report)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the pkg-config consumer failed (${rc}):\n${report}\n(files kept in ${work})")
endif()
check_report("${report}")

file(REMOVE_RECURSE ${work})
