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

# vireo_add_tests(<name> <dir> <libs...>): one GoogleTest executable from every tests/ folder
# below <dir> (<dir>/tests and, for a library split by subsystem, <dir>/<Subsystem>/tests).
function(vireo_add_tests name dir)
  if(NOT VIREO_BUILD_TESTS)
    return()
  endif()
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER tests INCLUDE REGEX "/tests/[^/]*\\.cpp$")
  if(NOT tests)
    return()
  endif()
  add_executable(${name} ${tests})
  target_compile_options(${name} PRIVATE ${VIREO_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    VIREO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VIREO_TEST_DATA_DIR="${dir}/tests/data")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 600)
endfunction()
