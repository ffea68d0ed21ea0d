# Helpers shared by every module and test folder.
#
#   sayo_module(<name> SOURCES <files...> [DEPS <targets...>])
#     A static library sayo_<name> with src/ on its include path, linked into sayo_core.
#   sayo_test(<module> SOURCES <files...> [DEPS <targets...>] [LABELS <labels...>] [ENV <k=v...>])
#     A GoogleTest executable test_<module>; every test case becomes a CTest test labelled <module>.

function(sayo_apply_flags target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow=local -Wno-missing-field-initializers)
  if(SAYO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(SAYO_SANITIZE)
    # g++ 12 reports false maybe-uninitialized warnings in sanitized std::regex/std::function code.
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined -Wno-maybe-uninitialized)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

function(sayo_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  add_library(sayo_${name} STATIC ${ARG_SOURCES})
  target_include_directories(sayo_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(sayo_${name} PUBLIC ${ARG_DEPS} ${ARG_PUBLIC_DEPS} Threads::Threads)
  sayo_apply_flags(sayo_${name})
  if(SAYO_SANITIZE)
    target_link_options(sayo_${name} INTERFACE -fsanitize=address,undefined)
  endif()
  target_link_libraries(sayo_core INTERFACE sayo_${name})
endfunction()

function(sayo_test module)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS;ENV" ${ARGN})
  set(target test_${module})
  add_executable(${target} ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  sayo_apply_flags(${target})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # gtest_discover_tests flattens list-valued properties, so extra labels go on the folder.
  set(props LABELS ${module} TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    set_property(DIRECTORY APPEND PROPERTY LABELS ${ARG_LABELS})
  endif()
  if(ARG_ENV)
    list(APPEND props ENVIRONMENT "${ARG_ENV}")
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    TEST_PREFIX "${module}."
    PROPERTIES ${props})
endfunction()
