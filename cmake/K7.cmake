# Shared build rules. A module is a folder, a static library target and a
# namespace of the same name; its tests live in tests/ inside it.

# Fuzz configuration (clang-16): instrument every library, and show Debian's
# clang 16 the std::expected of libstdc++ 12, which it hides otherwise.
if(K7_FUZZ)
  add_compile_options(-D__cpp_concepts=202002L -Wno-macro-redefined -fsanitize=fuzzer-no-link,address,undefined)
endif()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
pkg_check_modules(SIMDJSON REQUIRED IMPORTED_TARGET simdjson)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
find_package(ICU REQUIRED COMPONENTS uc i18n)

if(NOT K7_FUZZ)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

set(K7_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)

# A new warning fails the build where it is checked (scripts/test, CI), for
# every target and for the GNU compilers only: the fuzz build's clang and a
# plain configure are left as they are.
if(K7_WERROR)
  add_compile_options($<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Werror> $<$<COMPILE_LANG_AND_ID:C,GNU>:-Werror>)
endif()

# Test programs compile as unity batches: a test file's own code is small
# next to the headers it includes (GoogleTest and the module's API), so one
# translation unit per few files parses those headers once instead of once
# per file. Names at file scope (anonymous namespaces, static functions) must
# therefore differ between the test files of one folder.
option(K7_UNITY_TESTS "Compile the test programs as unity batches" ON)
set(K7_UNITY_TEST_BATCH 8 CACHE STRING "Test files per unity batch (0: one batch per program)")

# k7_test_program(NAME SOURCES files... DEPS targets... [LABELS labels...]
#                 [RESOURCE_LOCK name])
#   A GoogleTest program (gmock and gtest_main linked), registered with ctest
#   one case at a time.
function(k7_test_program name)
  cmake_parse_arguments(T "" "RESOURCE_LOCK" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${K7_WARNINGS})
  set_target_properties(${name} PROPERTIES
    UNITY_BUILD ${K7_UNITY_TESTS} UNITY_BUILD_BATCH_SIZE ${K7_UNITY_TEST_BATCH})
  set(props LABELS "${T_LABELS}" TIMEOUT 300)
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# k7_module(NAME [DEPS targets...] [TEST_DEPS targets...] [SOURCES files...])
#   Builds every *.cpp in the current folder (or SOURCES when given) into the
#   static library NAME, and every tests/*.cpp into NAME_tests, registered
#   with ctest one case at a time. Headers are included from the repository
#   root: #include "client/k7_json/json.hpp".
function(k7_module name)
  cmake_parse_arguments(M "" "" "DEPS;TEST_DEPS;SOURCES;TEST_LABELS" ${ARGN})
  if(M_SOURCES)
    set(srcs ${M_SOURCES})
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  endif()
  # Every module's library, in the order the modules are added: the bench
  # programs link them all.
  set_property(GLOBAL APPEND PROPERTY K7_MODULE_TARGETS ${name})
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${M_DEPS})
    target_compile_options(${name} PRIVATE ${K7_WARNINGS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${M_DEPS})
  endif()

  if(NOT K7_FUZZ)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    if(tests)
      k7_test_program(${name}_tests SOURCES ${tests} DEPS ${name} ${M_TEST_DEPS} LABELS ${M_TEST_LABELS})
      target_compile_definitions(${name}_tests PRIVATE
        K7_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        K7_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
    endif()
  endif()
endfunction()

# k7_program(NAME SOURCES... DEPS targets...): a thin executable.
function(k7_program name)
  cmake_parse_arguments(P "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_DEPS})
  target_compile_options(${name} PRIVATE ${K7_WARNINGS})
endfunction()
