# Shared compile settings and small helpers for targets and tests.

add_library(stillhand_options INTERFACE)
target_compile_options(stillhand_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow
                                                   -Wconversion -Wno-sign-conversion)
if(STILLHAND_WERROR)
  target_compile_options(stillhand_options INTERFACE -Werror)
endif()
if(STILLHAND_SANITIZE)
  # The standard library's own bounds checks too: ASan cannot see an index past one array
  # member that lands in the next one.
  target_compile_options(stillhand_options INTERFACE -fsanitize=address,undefined
                                                     -fno-sanitize-recover=all -fno-omit-frame-pointer
                                                     -D_GLIBCXX_ASSERTIONS)
  target_link_options(stillhand_options INTERFACE -fsanitize=address,undefined)
endif()
target_include_directories(stillhand_options INTERFACE ${PROJECT_SOURCE_DIR}/src)

# stillhand_library(NAME SOURCES ... [DEPS ...])
function(stillhand_library name)
  cmake_parse_arguments(arg "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${arg_SOURCES})
  target_link_libraries(${name} PUBLIC stillhand_options ${arg_DEPS})
endfunction()

# stillhand_test(NAME SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s])
# A GoogleTest executable registered with CTest under the given labels (default: unit).
function(stillhand_test name)
  cmake_parse_arguments(arg "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT arg_LABELS)
    set(arg_LABELS unit)
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 120)
  endif()
  find_package(GTest REQUIRED)
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE stillhand_options ${arg_DEPS} GTest::gtest GTest::gmock
                                        GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  set_tests_properties(${name} PROPERTIES LABELS "${arg_LABELS}" TIMEOUT ${arg_TIMEOUT}
                       ENVIRONMENT "STILLHAND_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
