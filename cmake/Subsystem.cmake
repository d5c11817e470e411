# wavecask_subsystem(<name> [DEPS <targets>...] [EXCLUDE <subfolders>...])
# Builds src/<name>/*.cpp into the static library wc_<name>. Sources are globbed so
# that adding a module needs no edit here; public headers are included as "<name>/x.hpp".
# EXCLUDE leaves out subfolders that build a library of their own (for example one that
# links a heavy toolkit only some programs need).
function(wavecask_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(sub IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${sub}/")
  endforeach()
  add_library(wc_${name} STATIC ${sources})
  target_include_directories(wc_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(wc_${name} PUBLIC ${ARG_DEPS})
  wavecask_unity_sources(wc_${name})
endfunction()

# Sources per unit of a unity build. A header such as the json library, the runtime's Asio
# declarations or <thread> costs one to several CPU seconds to read, and a source of ours
# includes several of them: most of a small unit's time is those headers. Twelve sources
# share them and still make units of well under 40 s, and a rebuild after an edit to one
# source recompiles one such unit.
set(WAVECASK_UNITY_BATCH 12 CACHE STRING "Sources per unit of a unity build")

# wavecask_unity_sources(<target>)
# A library's sources are compiled a dozen at a time in one unit, like the tests': most of a
# source's compile time goes to the same standard, json, fmt and Asio headers, which a batch
# reads once. Names at file scope (also in anonymous namespaces) must therefore be unique
# within a library. The few units that instantiate Beast's templates set
# SKIP_UNITY_BUILD_INCLUSION: each alone already takes long, and together they would make
# one unit that holds back a parallel build. -DWAVECASK_UNITY_SOURCES=OFF compiles every
# file alone (to check that each includes what it uses).
option(WAVECASK_UNITY_SOURCES "Compile library sources in batches" ON)
function(wavecask_unity_sources target)
  if(WAVECASK_UNITY_SOURCES)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${WAVECASK_UNITY_BATCH})
    # g++ treats a source included by a unit as a header and then warns about every coroutine
    # frame that holds a lambda; only this unit sees that frame, so there is nothing to warn of.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# wavecask_test(<name> [LIBS <targets>...])
# Builds tests/<name>/*.cpp into one GoogleTest program whose cases ctest runs in parallel.
# Test sources are compiled a dozen at a time in one unit: each test file spends most of its
# compile time on the same headers and template instances (gtest, json, the harness), so
# several files in one unit cost little more than one. Names at file scope must therefore be
# unique within a test program; a file that cannot share a unit sets
# SKIP_UNITY_BUILD_INCLUSION. -DWAVECASK_UNITY_TESTS=OFF compiles every file alone.
option(WAVECASK_UNITY_TESTS "Compile test sources in batches" ON)
function(wavecask_unity_tests target)
  if(WAVECASK_UNITY_TESTS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${WAVECASK_UNITY_BATCH})
  endif()
endfunction()

function(wavecask_test name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  target_link_libraries(test_${name} PRIVATE ${ARG_LIBS} wc_testing GTest::gtest_main GTest::gmock)
  wavecask_unity_tests(test_${name})
  # Listed when ctest runs, not after each link, so that a rebuild waits for no test program.
  gtest_discover_tests(test_${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "WAVECASK_SOURCE_DIR=${PROJECT_SOURCE_DIR}" TIMEOUT 600)
endfunction()
