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

# Layering. A library sees its own folder and the folders of the libraries in its DEPS, directly
# or through them, and nothing else of src/: each gets a view (build/views/<name>/) holding a link
# to its folder, and its dependents reach it through that view. The platform's public headers stay
# in src/platform/include. tools/check_layering.py checks every include of src/ against the same
# table before anything compiles (and as the test "Layering.Tree"), naming the include and the rule
# it breaks: an undeclared folder, or another folder's *_internal.h.
define_property(GLOBAL PROPERTY ZELCC_LAYERS BRIEF_DOCS "zelcc libraries" FULL_DOCS "for the layering table")

# zelcc_layer(<target> <folder under src/> [deps...]): enters a target in the layering table.
function(zelcc_layer name folder)
  set_property(GLOBAL APPEND PROPERTY ZELCC_LAYERS ${name})
  set_property(GLOBAL PROPERTY ZELCC_LAYER_FOLDER_${name} ${folder})
  set_property(GLOBAL PROPERTY ZELCC_LAYER_DEPS_${name} ${ARGN})
  if(TARGET ${name})
    add_dependencies(${name} zelcc_layering)
  endif()
endfunction()

# Writes the layering table and adds the check that runs before any of our code compiles.
# Called once, after every folder has been added.
function(zelcc_layering_check)
  get_property(layers GLOBAL PROPERTY ZELCC_LAYERS)
  set(table "# target folder cmakelists deps... (written by cmake/Zelcc.cmake)\n")
  foreach(name IN LISTS layers)
    get_property(folder GLOBAL PROPERTY ZELCC_LAYER_FOLDER_${name})
    get_property(deps GLOBAL PROPERTY ZELCC_LAYER_DEPS_${name})
    list(JOIN deps " " deps)
    string(APPEND table "${name} ${folder} src/${folder}/CMakeLists.txt ${deps}\n")
  endforeach()
  set(rules ${PROJECT_BINARY_DIR}/layering.txt)
  file(CONFIGURE OUTPUT ${rules} CONTENT "${table}")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/src/*.h ${PROJECT_SOURCE_DIR}/src/*.hpp ${PROJECT_SOURCE_DIR}/src/*.inc
       ${PROJECT_SOURCE_DIR}/src/*.c ${PROJECT_SOURCE_DIR}/src/*.cpp)
  set(checker ${PROJECT_SOURCE_DIR}/tools/check_layering.py)
  set(ZELCC_LAYERING_COMMAND ${Python3_EXECUTABLE} ${checker} --src ${PROJECT_SOURCE_DIR}/src --rules ${rules}
      PARENT_SCOPE)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/layering.stamp
    COMMAND ${Python3_EXECUTABLE} ${checker} --src ${PROJECT_SOURCE_DIR}/src --rules ${rules}
    COMMAND ${CMAKE_COMMAND} -E touch ${PROJECT_BINARY_DIR}/layering.stamp
    DEPENDS ${checker} ${rules} ${sources}
    COMMENT "Checking the includes of src/ against the layering"
    VERBATIM)
  add_custom_target(zelcc_layering ALL DEPENDS ${PROJECT_BINARY_DIR}/layering.stamp)
endfunction()

# zelcc_library(<name> [SOURCES files...] [DEPS targets...])
# Without SOURCES, every .cpp/.c below the current folder is compiled.
# Headers are included as "folder/header.h" (through the views above), and the platform's as <platform/...>.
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
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  # The platform includes its own files by their plain names and exports only include/.
  if(NOT folder STREQUAL "platform")
    set(view ${PROJECT_BINARY_DIR}/views/${name})
    get_filename_component(parent ${view}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${view}/${folder} SYMBOLIC)
    target_include_directories(${name} PUBLIC ${view})
  endif()
  target_link_libraries(${name} PUBLIC ${A_DEPS} Threads::Threads)
  zelcc_layer(${name} ${folder} ${A_DEPS})
  zelcc_warnings(${name})
  if(ZELCC_SOURCE_BATCH GREATER 1)
    # After the folder's CMakeLists.txt, which may still give sources flags of their own.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL zelcc_library_batches ${name})")
  endif()
endfunction()

# A library compiles its sources in batches of ZELCC_SOURCE_BATCH files (one translation unit each):
# most of a source's compile time is the headers it shares with its neighbours, so a whole build
# takes far less time. Every build folder batches alike (as the test programs do), so a file-local
# name that two files of one library share fails where it is written, not first in a fresh clone.
# Sources with flags of their own (instruction sets, definitions), C sources, and sources marked
# SKIP_UNITY_BUILD_INCLUSION (say, one that instantiates a template file under macros of its own)
# stay apart.
set(ZELCC_SOURCE_BATCH 8 CACHE STRING "Library sources compiled together in one unit (1: each on its own)")

function(zelcc_library_batches name)
  get_target_property(sources ${name} SOURCES)
  set(apart)
  set(batched)
  foreach(source IN LISTS sources)
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set(own)
    foreach(property COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES GENERATED
                     SKIP_UNITY_BUILD_INCLUSION)
      get_source_file_property(value ${path} ${property})
      if(value)
        set(own TRUE)
      endif()
    endforeach()
    if(own OR NOT path MATCHES "\\.cpp$")
      list(APPEND apart ${path})
    else()
      list(APPEND batched ${path})
    endif()
  endforeach()
  zelcc_batches(${name} ${ZELCC_SOURCE_BATCH} library "${batched}" batched)
  set_property(TARGET ${name} PROPERTY SOURCES ${apart} ${batched})
  # A type of one file that holds a file-local type of the same file is no fault; in a batch GCC
  # takes the later files for headers and warns of it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND batched MATCHES "_batch")
    set_source_files_properties(${batched} PROPERTIES COMPILE_OPTIONS -Wno-subobject-linkage)
  endif()
endfunction()

# zelcc_lazy_library(<name> USAGE <targets...> LIBRARIES <files...> [NAMESPACES <C++ namespaces...>])
# Stands in for shared libraries that only some features need (the screen, internet requests, image
# files, sound): linked instead of them, it loads each library the first time one of its functions
# is called (tools/lazy_library.py), so that a start maps and relocates only what it uses. USAGE
# targets give the headers and compile flags, not their link libraries. Where the stand-in cannot be
# built (other processors than x86-64) or ZELCC_LAZY_LIBRARIES is off, it links the USAGE targets
# and the LIBRARIES themselves. A C++ library's functions are those of its NAMESPACES.
# The leak checker cannot walk the thread-local blocks of a library opened after start (its tracer
# stops with a fault in tests that use sound), so builds with it link the libraries by default.
if(ZELCC_SANITIZE MATCHES "address|fuzzer")
  set(zelcc_lazy_default OFF)
else()
  set(zelcc_lazy_default ON)
endif()
option(ZELCC_LAZY_LIBRARIES "Load the libraries of optional features on first use" ${zelcc_lazy_default})
function(zelcc_lazy_library name)
  cmake_parse_arguments(A "" "" "USAGE;LIBRARIES;NAMESPACES" ${ARGN})
  if(NOT ZELCC_LAZY_LIBRARIES OR NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${A_USAGE} ${A_LIBRARIES})
    return()
  endif()
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  set(generator ${PROJECT_SOURCE_DIR}/tools/lazy_library.py)
  list(TRANSFORM A_NAMESPACES PREPEND --namespace= OUTPUT_VARIABLE namespaces)
  add_custom_command(OUTPUT ${source}
    COMMAND ${Python3_EXECUTABLE} ${generator} --name ${name} --out ${source} ${namespaces} ${A_LIBRARIES}
    DEPENDS ${generator} ${A_LIBRARIES}
    COMMENT "Writing ${name}, which loads ${A_LIBRARIES} on first use"
    VERBATIM)
  add_library(${name} STATIC ${source})
  target_link_libraries(${name} PRIVATE ${CMAKE_DL_LIBS})
  # Read here, where the imported targets are seen, so that other folders can use the stand-in.
  foreach(usage IN LISTS A_USAGE)
    get_target_property(includes ${usage} INTERFACE_INCLUDE_DIRECTORIES)
    get_target_property(options ${usage} INTERFACE_COMPILE_OPTIONS)
    get_target_property(definitions ${usage} INTERFACE_COMPILE_DEFINITIONS)
    if(includes)
      target_include_directories(${name} SYSTEM INTERFACE ${includes})
    endif()
    if(options)
      target_compile_options(${name} INTERFACE ${options})
    endif()
    if(definitions)
      target_compile_definitions(${name} INTERFACE ${definitions})
    endif()
  endforeach()
endfunction()

# Support files that many test programs share are compiled once, as an object library each, and
# linked into every program that lists them among its sources: <file under tests/> <deps...>, one
# entry a line. The deps give the headers the file includes. (Files that include Xlib's headers are
# here too: its names clash with a batch's other files.)
set(ZELCC_TEST_SUPPORT
  "windows/fixture.cpp zelcc_windows"
  "windows/desktopx11.cpp X11::X11"
  "windows/walkx11.cpp X11::X11 X11::Xtst X11::xcb"
  "browser/pagehost.cpp zelcc_browser"
  "browser/main.cpp zelcc_browser"
  "behaviors/pages.cpp zelcc_behaviors"
  "sip/sip_test_support.cpp zelcc_sip"
  "sip/sip_window_support.cpp zelcc_sip"
  "sip/listener_peers.cpp zelcc_sip"
  "sip/peer/peer_process.cpp"
  "call/agent_harness.cpp zelcc_call_agent"
  "call/baresip_peer.cpp zelcc_call_agent"
  "call/zelsip/peer_run.cpp zelcc_call_zelsip zelcc_call_agent")

# The object library that stands for <source> (an absolute path) in test programs, made on first
# use; empty for a source that is not shared.
function(zelcc_test_support_object source out)
  set(${out} "" PARENT_SCOPE)
  foreach(entry IN LISTS ZELCC_TEST_SUPPORT)
    string(REPLACE " " ";" entry "${entry}")
    list(POP_FRONT entry file)
    if(NOT source STREQUAL "${PROJECT_SOURCE_DIR}/tests/${file}")
      continue()
    endif()
    string(MAKE_C_IDENTIFIER "zelcc_test_support_${file}" object)
    if(NOT TARGET ${object})
      add_library(${object} OBJECT ${source})
      target_include_directories(${object} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
      target_link_libraries(${object} PUBLIC ${entry} GTest::gtest GTest::gmock Threads::Threads)
      zelcc_warnings(${object})
    endif()
    set(${out} ${object} PARENT_SCOPE)
    return()
  endforeach()
endfunction()

# Splits test sources into the shared support objects that stand for some of them (objects_out) and
# the rest, as absolute paths (sources_out).
function(zelcc_test_split_sources objects_out sources_out)
  set(objects)
  set(sources)
  foreach(source IN LISTS ARGN)
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    zelcc_test_support_object(${path} object)
    if(object)
      list(APPEND objects ${object})
    else()
      list(APPEND sources ${path})
    endif()
  endforeach()
  set(${objects_out} ${objects} PARENT_SCOPE)
  set(${sources_out} ${sources} PARENT_SCOPE)
endfunction()

# A program that the tests start (a peer of their own) takes its <sources> through here, so that
# the support files among them are the shared objects above instead of further copies.
function(zelcc_test_peer_sources target)
  zelcc_test_split_sources(objects sources ${ARGN})
  target_link_libraries(${target} PRIVATE ${objects})
  if(sources)
    target_sources(${target} PRIVATE ${sources})
  endif()
endfunction()

# Test sources cost more to compile than the code they test: most of each is the test framework's
# headers, and their code is the same from file to file. So each test program compiles its sources
# in batches of ZELCC_TEST_BATCH files (one translation unit each), and unit suites that keep no
# time compile at -O1 (their code runs once; the libraries they test keep their own flags). Helpers
# local to a test file therefore need names that no other test file of its program uses.
set(ZELCC_TEST_BATCH 16 CACHE STRING "Test sources compiled together in one unit (1: each on its own)")
# Build folders made when 8 was the default move to 16 too, so that a name two test files share is
# found where it is written, not first in a fresh clone.
if(ZELCC_TEST_BATCH STREQUAL "8")
  set_property(CACHE ZELCC_TEST_BATCH PROPERTY VALUE 16)
endif()

# The sources of test program <name>, batched (see zelcc_batches).
function(zelcc_test_batches name sources out)
  set(result)
  set(batched)
  foreach(source IN LISTS sources)
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(path MATCHES "\\.cpp$")
      list(APPEND batched ${path})
    else()
      list(APPEND result ${path})
    endif()
  endforeach()
  zelcc_batches(${name} ${ZELCC_TEST_BATCH} test "${batched}" batched)
  set(${out} ${result} ${batched} PARENT_SCOPE)
endfunction()

# <sources> (absolute paths of .cpp files) of target <name> in batches of at most <size> (<kind>
# names them in each batch's first line). Each batch is a file in the build folder that includes
# its sources by their path relative to it (so the compiler cache, which keys on paths relative to
# the checkout, serves any clone whose build folder lies at the same place in it).
function(zelcc_batches name size kind sources out)
  list(LENGTH sources count)
  if(size LESS 2 OR count LESS 2)
    set(${out} ${sources} PARENT_SCOPE)
    return()
  endif()
  set(batched ${sources})
  set(result)
  # Batches of even size, none above <size>.
  math(EXPR batches "(${count} + ${size} - 1) / ${size}")
  set(first 0)
  foreach(index RANGE 1 ${batches})
    math(EXPR last "${count} * ${index} / ${batches}")
    set(lines "// Written by cmake/Zelcc.cmake: ${kind} sources compiled as one.\n")
    while(first LESS last)
      list(GET batched ${first} path)
      file(RELATIVE_PATH relative ${CMAKE_CURRENT_BINARY_DIR} ${path})
      string(APPEND lines "#include \"${relative}\"\n")
      math(EXPR first "${first} + 1")
    endwhile()
    set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_batch${index}.cpp)
    file(CONFIGURE OUTPUT ${file} CONTENT "${lines}")
    list(APPEND result ${file})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# ctest starts a test program once per case, thousands of times a run, so how a start links matters.
# Every test program keeps the code that runs before `main` (each file's static initialisers)
# together instead of beside the rest of each file's code: a start reads fewer pages of code.
# Test programs also take the C++ runtime from its archive and are not position independent: a
# start then binds no symbol of the shared C++ runtime (about 1.5 M instructions, as many in a plain
# test program) and writes none of the program's read-only data, whose vtables and type records
# would otherwise each need a relocation (a private copy of every page of them). The shared C++
# runtime may still come in with a library opened on first use (jsoncpp, or one that FFmpeg needs):
# what crosses between the two copies is such a library's own interface (strings by value,
# exceptions), which both lay out alike, and both allocate from the C library. Sanitizer builds and
# builds that link the optional libraries at start keep the usual runtime: there its allocation
# functions must be the ones the sanitizer replaces and the ones those libraries bind to.
set(ZELCC_TEST_LINK_OPTIONS LINKER:-z,keep-text-section-prefix)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.a OUTPUT_VARIABLE zelcc_libstdcxx_archive
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT ZELCC_SANITIZE AND ZELCC_LAZY_LIBRARIES AND IS_ABSOLUTE "${zelcc_libstdcxx_archive}"
   AND EXISTS "${zelcc_libstdcxx_archive}")
  list(APPEND ZELCC_TEST_LINK_OPTIONS -no-pie -static-libstdc++)
endif()

# Test programs and benchmarks find the checkout's files and the programs built beside them while
# they run (tests/test_tree.h): a path of this clone's own on a compile command would miss the
# compiler cache in every other clone. A definition that names a file of the checkout gives its path
# there; zelcc_built_paths(<target> <NAME> <file> [<NAME> <file>...]) defines each NAME as the file's
# path relative to the build folder (the file as $<TARGET_FILE:...> names it).
function(zelcc_built_paths target)
  set(definitions)
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs name file)
    list(APPEND definitions "${name}=\"$<PATH:RELATIVE_PATH,${file},${PROJECT_BINARY_DIR}>\"")
  endwhile()
  target_compile_definitions(${target} PRIVATE ${definitions})
endfunction()

# zelcc_test(<name> [SOURCES files...] [DEPS targets...] [LABELS labels...] [SERIAL]
#            [NO_LEAK_SUPPRESSIONS] [OPTIMIZED])
# One GoogleTest executable; each test case becomes a ctest test.
# Unlabelled suites get the label "unit"; real-peer and whole-program suites say "integration".
# Windows stay headless in tests (ZELCC_DISPLAY=headless); the display suites start their own Xvfb.
# NO_LEAK_SUPPRESSIONS: the suite checks our own use of a library that tests/lsan.supp names, so the
# leak checker reads no suppressions in it.
# OPTIMIZED: a unit suite whose test code runs in real time keeps the build's optimisation (SERIAL,
# integration and slow suites always do).
function(zelcc_test name)
  cmake_parse_arguments(A "SERIAL;NO_LEAK_SUPPRESSIONS;OPTIMIZED" "" "SOURCES;DEPS;LABELS" ${ARGN})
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
  zelcc_test_split_sources(objects sources ${A_SOURCES})
  # exit_guard.cpp fails a test program that a test ends early (see there); hang_report.cpp prints
  # the stacks of a test's processes a while before its time limit; sanitizer_options.cpp
  # gives the program and those it starts the leak checker's and the thread sanitizer's suppressions.
  # All three are compiled once for all test programs.
  if(NOT TARGET zelcc_test_common)
    add_library(zelcc_test_common OBJECT ${PROJECT_SOURCE_DIR}/tests/exit_guard.cpp
                ${PROJECT_SOURCE_DIR}/tests/hang_report.cpp ${PROJECT_SOURCE_DIR}/tests/sanitizer_options.cpp)
    target_include_directories(zelcc_test_common PRIVATE ${PROJECT_SOURCE_DIR}/src/platform/include)
    target_link_libraries(zelcc_test_common PUBLIC GTest::gtest)
    zelcc_warnings(zelcc_test_common)
  endif()
  zelcc_test_batches(${name} "${sources}" sources)
  if(A_NO_LEAK_SUPPRESSIONS)
    add_executable(${name} ${sources} ${PROJECT_SOURCE_DIR}/tests/exit_guard.cpp
                   ${PROJECT_SOURCE_DIR}/tests/hang_report.cpp ${PROJECT_SOURCE_DIR}/tests/sanitizer_options.cpp)
    target_compile_definitions(${name} PRIVATE ZELCC_NO_LEAK_SUPPRESSIONS=1)
  else()
    add_executable(${name} ${sources})
  endif()
  # A type of one test file derived from a file-local type of the same file is no fault; in a batch
  # GCC takes the later files for headers and warns of it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
  if(A_LABELS STREQUAL "unit" AND NOT A_SERIAL AND NOT A_OPTIMIZED)
    target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1>)
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_options(${name} PRIVATE ${ZELCC_TEST_LINK_OPTIONS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(NOT A_NO_LEAK_SUPPRESSIONS)
    target_link_libraries(${name} PRIVATE zelcc_test_common)
  endif()
  target_link_libraries(${name} PRIVATE ${objects})
  zelcc_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY ZELCC_TEST_PROGRAMS ${name}) # for the start-up benchmark
  # SERIAL: the suite measures real time (or holds a real-time peer), so it runs one test at a time
  # with the other such suites; tests that keep no time run beside it. ./dev runs the peer and
  # screen tests two a core (they mostly wait) and gives the count of cores in ZELCC_TEST_CORES;
  # a real-time test among them then takes the places of all but one test a core, so that no more
  # run beside it than in a run of one test a core.
  # These and a second label are set by a file ctest reads once the tests are found: a property of
  # gtest_discover_tests takes one value, and a list there is split into further names and values
  # (a second label became the name of a property and took the lock, the time limit and the
  # environment with it).
  # ctest tells each test its time limit (ZELCC_TEST_TIME_LIMIT), which hang_report.cpp reports
  # before; a test run by hand has none, and no report stops its processes.
  string(CONCAT extra "  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT_MODIFICATION\n"
                      "    \"ZELCC_DISPLAY=set:headless;ZELCC_TEST_TIME_LIMIT=set:${ZELCC_TEST_TIMEOUT}\")\n")
  list(LENGTH A_LABELS label_count)
  if(label_count GREATER 1)
    string(APPEND extra "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${A_LABELS}\")\n")
  endif()
  if(A_SERIAL)
    string(APPEND extra "  set_tests_properties(\${${name}_TESTS} PROPERTIES RESOURCE_LOCK zelcc_real_time)\n")
    if(NOT A_LABELS STREQUAL "unit")
      string(APPEND extra "  if(\"\$ENV{ZELCC_TEST_CORES}\" GREATER 0)\n"
                          "    math(EXPR places \"\$ENV{ZELCC_TEST_CORES} + 1\")\n"
                          "    set_tests_properties(\${${name}_TESTS} PROPERTIES PROCESSORS \${places})\n"
                          "  endif()\n")
    endif()
  endif()
  list(GET A_LABELS 0 first_label)
  # A test that hangs fails after ZELCC_TEST_TIMEOUT seconds instead of holding the run.
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS ${first_label}
               TIMEOUT ${ZELCC_TEST_TIMEOUT}
    DISCOVERY_TIMEOUT 60)
  if(extra)
    # ctest reads this after the file that adds the tests and names them in ${name}_TESTS.
    set(extra_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
    file(WRITE ${extra_file} "if(${name}_TESTS)\n${extra}endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${extra_file})
  endif()
endfunction()

# zelcc_bench(<name> [SOURCES files...] [DEPS targets...])
function(zelcc_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${A_DEPS} zelcc_bench_main benchmark::benchmark)
  zelcc_warnings(${name})
endfunction()
