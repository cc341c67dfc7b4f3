# Compiler settings shared by every target of the project.

set(VIREO_WARNINGS -Wall -Wextra -Wno-unused-parameter)

if(VIREO_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(VIREO_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT VIREO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VIREO_SANITIZE must be empty, address or thread")
endif()

# Under libFuzzer every library carries coverage instrumentation too, so that the fuzz targets
# (which link the fuzzer itself, see fuzz/) learn from the code they call into.
option(VIREO_LIBFUZZER "Link the fuzz targets with libFuzzer (clang only)" OFF)
if(VIREO_LIBFUZZER)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# vireo_module_sources(<var> <dir>): the .cpp files of a module folder and its subfolders,
# leaving out tests/; new units join the build without editing the list.
function(vireo_module_sources var dir)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  list(FILTER found EXCLUDE REGEX "/tests/")
  set(${var} ${found} PARENT_SCOPE)
endfunction()

set(VIREO_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

# VIREO_TEST_SUITES: a regex of GoogleTest suite-name beginnings; when set, the test executables
# hold only the test files with such suites (the ThreadSanitizer run builds just the
# concurrency suites this way).
set(VIREO_TEST_SUITES "" CACHE STRING "Build only the test files defining suites whose names start with this regex")

# vireo_add_tests(<name> <dir> <libs...>): one GoogleTest executable from every tests/ folder
# below <dir> (<dir>/tests and, for a library split by subsystem, <dir>/<Subsystem>/tests).
function(vireo_add_tests name dir)
  if(NOT VIREO_BUILD_TESTS)
    return()
  endif()
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER tests INCLUDE REGEX "/tests/[^/]*\\.cpp$")
  if(VIREO_TEST_SUITES)
    # Only the files defining (or instantiating under a name) a suite that the regex selects.
    set(selected)
    foreach(test ${tests})
      file(STRINGS ${test} hits LIMIT_COUNT 1 REGEX
        "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P|INSTANTIATE_TEST_SUITE_P|INSTANTIATE_TYPED_TEST_SUITE_P)\\([ \t]*(${VIREO_TEST_SUITES})")
      if(hits)
        list(APPEND selected ${test})
      endif()
    endforeach()
    # A suite added to an existing file changes the selection too.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tests})
    set(tests ${selected})
  endif()
  if(NOT tests)
    return()
  endif()
  add_executable(${name} ${tests})
  target_compile_options(${name} PRIVATE ${VIREO_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    VIREO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VIREO_TEST_DATA_DIR="${dir}/tests/data")
  # One ctest test per suite, listed from the executable once it is built (cmake/VireoSuites.cmake).
  set(suites_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D EXE=$<TARGET_FILE:${name}> -D OUT=${suites_file}
      -D WORKDIR=${CMAKE_CURRENT_BINARY_DIR} -P ${VIREO_CMAKE_DIR}/VireoSuites.cmake
    BYPRODUCTS ${suites_file}
    VERBATIM)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake
    "if(EXISTS [==[${suites_file}]==])\n  include([==[${suites_file}]==])\n"
    "else()\n  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
endfunction()
