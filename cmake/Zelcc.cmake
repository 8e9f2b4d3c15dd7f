# Helpers shared by every folder's CMakeLists.txt.

# Warnings are errors in our own code only.
function(zelcc_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  # GCC 12's optimiser reports overlapping copies inside std::string's own replace code whenever a
  # short literal is assigned, inserted or prepended (a known false positive of that release, gone in
  # GCC 13); it fires from the library's inlined code, so no change of ours avoids it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()

# zelcc_library(<name> [SOURCES files...] [DEPS targets...])
# Without SOURCES, every .cpp/.c below the current folder is compiled.
# Headers are included as "folder/header.h" from src/, and the platform's as <platform/...>.
function(zelcc_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB_RECURSE A_SOURCES CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  endif()
  if(NOT A_SOURCES)
    return() # a folder that has no code yet
  endif()
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_DEPS} Threads::Threads)
  zelcc_warnings(${name})
endfunction()

# zelcc_test(<name> [SOURCES files...] [DEPS targets...] [LABELS labels...] [SERIAL])
# One GoogleTest executable; each test case becomes a ctest test.
# Unlabelled suites get the label "unit"; real-peer and whole-program suites say "integration".
# Windows stay headless in tests (ZELCC_DISPLAY=headless); the display suites start their own Xvfb.
function(zelcc_test name)
  cmake_parse_arguments(A "SERIAL" "" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB_RECURSE A_SOURCES CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  endif()
  if(NOT A_SOURCES)
    return()
  endif()
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  zelcc_warnings(${name})
  # SERIAL: the suite measures real time, so nothing else of ctest runs beside it.
  set(serial FALSE)
  if(A_SERIAL)
    set(serial TRUE)
  endif()
  # A test that hangs fails after ZELCC_TEST_TIMEOUT seconds instead of holding the run.
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    # Each property takes one value here: a list would be split into further names and values.
    PROPERTIES LABELS "${A_LABELS}"
               ENVIRONMENT "ZELCC_TEST_DATA=${PROJECT_SOURCE_DIR}/../shared/data"
               ENVIRONMENT_MODIFICATION "ZELCC_DISPLAY=set:headless"
               RUN_SERIAL ${serial} TIMEOUT ${ZELCC_TEST_TIMEOUT}
    DISCOVERY_TIMEOUT 60)
endfunction()

# zelcc_bench(<name> [SOURCES files...] [DEPS targets...])
function(zelcc_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark benchmark::benchmark_main)
  zelcc_warnings(${name})
endfunction()
