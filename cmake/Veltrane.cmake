# Build conventions shared by every folder.
#
# Each folder under src/ is one static library named after the folder (Platform/Json -> PlatformJson)
# and built from every .cpp/.c file in it; each folder under tests/ is one GoogleTest executable
# labelled with the folder's name; each .cpp under bench/ is one Google Benchmark executable.

add_library(veltrane_options INTERFACE)
target_compile_options(veltrane_options INTERFACE
  -Wall -Wextra -Wno-missing-field-initializers
  # Results must be bit-reproducible: no fused multiply-add unless code asks for it.
  -ffp-contract=off)

# Tests and benchmarks carry line tables only (-g1): enough to name the frames of a failure's stack,
# and a large part of their build time less than full debug information.
add_library(veltrane_test_options INTERFACE)
target_compile_options(veltrane_test_options INTERFACE $<$<CONFIG:RelWithDebInfo>:-g1>)
# The optimisation of the test programs' own sources (not of the libraries they test, nor of the
# benchmarks): the Makefile's build takes -O1 and the AddressSanitizer run -O0, which compile them
# in four fifths of the time; their run time is spent in the libraries, the drivers and the waits.
set(VELTRANE_TEST_OPTIMIZATION "" CACHE STRING "Optimisation flag for test sources, e.g. -O0 (empty: the build type's)")

# Sanitizer builds: -DVELTRANE_SANITIZE=address (AddressSanitizer with UndefinedBehaviorSanitizer and
# leak checking) or thread (ThreadSanitizer) instruments every target of the build. Each needs its
# own build folder; the suppression files for the libraries beneath us are in tools/sanitizers/.
set(VELTRANE_SANITIZE "" CACHE STRING "Sanitizer for the whole build: empty, address or thread")
set_property(CACHE VELTRANE_SANITIZE PROPERTY STRINGS "" address thread)
set(veltrane_sanitizer_flags_address -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
set(veltrane_sanitizer_flags_thread -fsanitize=thread)
if(VELTRANE_SANITIZE)
  if(NOT DEFINED veltrane_sanitizer_flags_${VELTRANE_SANITIZE})
    message(FATAL_ERROR "VELTRANE_SANITIZE must be empty, address or thread, not ${VELTRANE_SANITIZE}")
  endif()
  add_compile_options(${veltrane_sanitizer_flags_${VELTRANE_SANITIZE}})
  add_link_options(${veltrane_sanitizer_flags_${VELTRANE_SANITIZE}})
endif()

# veltrane_own_sanitizer(target address|thread): a test executable that always runs under one
# sanitizer. In a plain build it gets that sanitizer's flags; in a build under the same sanitizer it
# already has them. Builds under the other sanitizer must not define it at all (the two cannot be
# linked into one program): guard its definition with VELTRANE_OWN_SANITIZER_<KIND> below.
function(veltrane_own_sanitizer target kind)
  if(NOT VELTRANE_SANITIZE)
    target_compile_options(${target} PRIVATE ${veltrane_sanitizer_flags_${kind}} -g)
    target_link_options(${target} PRIVATE ${veltrane_sanitizer_flags_${kind}})
  endif()
endfunction()
foreach(kind address thread)
  string(TOUPPER ${kind} upper)
  if(NOT VELTRANE_SANITIZE OR VELTRANE_SANITIZE STREQUAL kind)
    set(VELTRANE_OWN_SANITIZER_${upper} ON)
  else()
    set(VELTRANE_OWN_SANITIZER_${upper} OFF)
  endif()
endforeach()

# Folder path relative to a root, turned into a target name: "Platform/Json" -> "PlatformJson".
function(veltrane_folder_name root out)
  file(RELATIVE_PATH rel ${root} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "" name "${rel}")
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# veltrane_library([NAME n] [DEPS public...] [PRIVATE_DEPS private...])
function(veltrane_library)
  cmake_parse_arguments(A "" "NAME" "DEPS;PRIVATE_DEPS" ${ARGN})
  if(A_NAME)
    set(name ${A_NAME})
  else()
    veltrane_folder_name(${PROJECT_SOURCE_DIR}/src name)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT srcs)
    # A layer whose folder holds no sources yet (or headers only) is an interface library, so that
    # the layers above can already name it.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${A_DEPS} ${A_PRIVATE_DEPS})
  else()
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE veltrane_options ${A_PRIVATE_DEPS})
  endif()
  set(VELTRANE_LAST_TARGET ${name} PARENT_SCOPE)
endfunction()

# Tests that start a private JACK server (tests/Support/JackServer.h) run one at a time within a CTest
# run, beside the servers of other runs and programs: CTest serialises them with the resource lock
# "jack" and gives its other job slots to other tests meanwhile. A run so holds one server at a time,
# which keeps the machine's servers within libjack's eight and the timed JACK tests from loading the
# machine with each other. A test program names its JACK tests in JACK_TESTS of veltrane_test_folder; a
# test added with add_test that starts a server takes VELTRANE_JACK_TEST_PROPERTIES. Every discovered
# test carries VELTRANE_JACK_RESOURCE, "held" or "none", and JackServer refuses to start a server
# under "none", naming this rule, so a JACK test left out of JACK_TESTS fails at once instead of
# running beside another of its run's servers.
set(VELTRANE_JACK_TEST_PROPERTIES RESOURCE_LOCK jack ENVIRONMENT_MODIFICATION VELTRANE_JACK_RESOURCE=set:held)

# veltrane_test_folder([NAME n] DEPS libs... [LABELS extra...] [SOURCES files...] [JACK_TESTS patterns...])
# One executable from every .cpp in the folder, plus tests/TestEnvironment.cpp (the build tree's
# cache folder); tests are discovered when CTest runs. JACK_TESTS: the tests that start a JACK server,
# as patterns of full test names where * is any text and ? one character ("MIDIJack.*").
function(veltrane_test_folder)
  cmake_parse_arguments(A "" "NAME" "DEPS;LABELS;SOURCES;JACK_TESTS" ${ARGN})
  if(A_NAME)
    set(name ${A_NAME})
  else()
    veltrane_folder_name(${PROJECT_SOURCE_DIR}/tests name)
  endif()
  if(A_SOURCES)
    set(srcs ${A_SOURCES})
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(test_${name} ${srcs} ${PROJECT_SOURCE_DIR}/tests/TestEnvironment.cpp)
  target_link_libraries(test_${name} PRIVATE ${A_DEPS} GTest::gtest_main GTest::gmock veltrane_options
    veltrane_test_options)
  target_compile_definitions(test_${name} PRIVATE
    VELTRANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VELTRANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(VELTRANE_TEST_OPTIMIZATION)
    target_compile_options(test_${name} PRIVATE ${VELTRANE_TEST_OPTIMIZATION})
  endif()
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  # The discovered tests are known only when CTest runs: a script read after the discovery's own
  # marks each of them from the list of names discovery leaves in test_<name>_TESTS. The labels are
  # set there too: discovery's PROPERTIES flatten a list, so a test kept only the first of them (the
  # folder's name) and a run leaving out "tools" or "gpu" still ran those tests.
  set(jack "^$") # matches no test name
  if(A_JACK_TESTS)
    set(alternatives)
    foreach(pattern ${A_JACK_TESTS})
      # "." as "[.]", which the script can quote as it stands (a backslash would need escaping twice).
      string(REGEX REPLACE "([^A-Za-z0-9_/*?])" "[\\1]" pattern "${pattern}")
      string(REPLACE "*" ".*" pattern "${pattern}")
      string(REPLACE "?" "." pattern "${pattern}")
      list(APPEND alternatives "${pattern}")
    endforeach()
    list(JOIN alternatives "|" jack)
    set(jack "^(${jack})$")
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/test_${name}-jack.cmake)
  set(labels ${name} ${A_LABELS})
  list(JOIN VELTRANE_JACK_TEST_PROPERTIES " " held)
  file(WRITE ${script}
    "foreach(test IN LISTS test_${name}_TESTS)\n"
    "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${labels}\")\n"
    "  if(test MATCHES \"${jack}\")\n"
    "    set_tests_properties(\"\${test}\" PROPERTIES ${held})\n"
    "  else()\n"
    "    set_tests_properties(\"\${test}\" PROPERTIES ENVIRONMENT_MODIFICATION VELTRANE_JACK_RESOURCE=set:none)\n"
    "  endif()\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  set(VELTRANE_LAST_TARGET test_${name} PARENT_SCOPE)
endfunction()

# veltrane_benchmark(file.cpp DEPS libs...): bench_<file> from one source.
function(veltrane_benchmark src)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  get_filename_component(stem ${src} NAME_WE)
  add_executable(bench_${stem} ${src})
  target_link_libraries(bench_${stem} PRIVATE ${A_DEPS} benchmark::benchmark veltrane_options veltrane_test_options)
endfunction()

# Adds every immediate subfolder that has a CMakeLists.txt.
function(veltrane_add_subfolders)
  file(GLOB children CONFIGURE_DEPENDS LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
