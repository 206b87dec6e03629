# Helpers shared by the folder CMakeLists.

# The project's own code compiles without warnings; in developer builds
# (SDK_WARNINGS_AS_ERRORS) a warning fails the build.
function(sdk_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(SDK_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Public headers generated at configure time (the version macros) land here.
set(SDK_GENERATED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)

# Writes the version header NAME (relative to SDK_GENERATED_INCLUDE_DIR) with the macros
# PREFIX_VERSION_MAJOR, _MINOR, _PATCH, _STRING and PREFIX_VERSION, from the project version.
function(sdk_version_header name prefix)
  string(MAKE_C_IDENTIFIER "${name}" guard)
  string(TOUPPER "${guard}" guard)
  set(SDK_VERSION_GUARD "${guard}")
  set(SDK_VERSION_PREFIX "${prefix}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/Version.h.in ${SDK_GENERATED_INCLUDE_DIR}/${name}
                 @ONLY)
endfunction()

# Fails the configuration when DIR, or a subfolder a listed name lies in, holds a .cpp, .c or
# .java file that is not among the listed names (relative to DIR): a source added without its
# line in the CMakeLists is noticed at once instead of silently missing from a library.
function(sdk_check_listed dir)
  set(folders .)
  foreach(name ${ARGN})
    get_filename_component(folder ${name} DIRECTORY)
    if(folder)
      list(APPEND folders ${folder})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set(present)
  foreach(folder ${folders})
    file(GLOB found RELATIVE ${dir} ${dir}/${folder}/*.cpp ${dir}/${folder}/*.c
         ${dir}/${folder}/*.java)
    list(APPEND present ${found})
  endforeach()
  if(ARGN)
    list(REMOVE_ITEM present ${ARGN})
  endif()
  if(present)
    message(FATAL_ERROR "${dir}: sources not listed in its CMakeLists.txt: ${present}")
  endif()
endfunction()

# An OBJECT library from the listed SOURCES of the calling folder (every source file of the
# folder must be listed, see sdk_check_listed). DEFINES are the variant's definitions. The
# sources' full paths are kept in the target property SDK_SOURCES (the fuzz targets compile
# them again, instrumented).
function(sdk_object_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEFINES" ${ARGN})
  sdk_check_listed(${CMAKE_CURRENT_SOURCE_DIR} ${ARG_SOURCES})
  set(srcs ${ARG_SOURCES})
  list(TRANSFORM srcs PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  if(NOT srcs)
    # A folder whose sources have not been written yet still yields a (empty) library.
    set(srcs ${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp)
    file(WRITE ${srcs} "")
    set(ARG_SOURCES "")
  endif()
  add_library(${target} OBJECT ${srcs})
  if(ARG_SOURCES)
    set_property(TARGET ${target} PROPERTY SDK_SOURCES ${srcs})
  endif()
  target_compile_definitions(${target} PUBLIC ${ARG_DEFINES})
  sdk_warnings(${target})
endfunction()

# A shared library that exports only what its version script lists. Its file carries the full
# version and its SONAME the major version (libNAME.so.1); the plain name libNAME.so is a link.
# TesseraSDK::TARGET names it the same way in this tree as in the installed CMake package.
function(sdk_shared_library target output_name version_script)
  add_library(${target} SHARED)
  add_library(TesseraSDK::${target} ALIAS ${target})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output_name} PREFIX "lib"
                        VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
                        LINK_DEPENDS ${version_script})
  # Consumers see the folder of the public headers and the generated version headers only.
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${SDK_GENERATED_INCLUDE_DIR}>
                             $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  # Functions bind inside the library; exported data (the TESSERA builder strings, libstrix's
  # settings variables) must not: an application that reads or writes it directly gets a copy
  # relocation, and only the copy that every module shares sees the library's values.
  target_link_options(${target} PRIVATE -Wl,--version-script=${version_script}
                      -Wl,--exclude-libs,ALL -Wl,-Bsymbolic-functions -Wl,--no-undefined)
endfunction()

# Test programs cost most of the build: GoogleTest's headers, parsed again for every source, and
# the debug information of its macros. With SDK_FAST_TEST_BUILD (the default) they are compiled
# with -O1 and line tables only (-g1: enough for the stack traces of failures and sanitizer
# reports, and for breakpoints by line), and they share one precompiled header of GoogleTest and
# the commonest standard headers. The libraries they test are compiled as always. OFF
# gives the test programs the build type's flags (full debug information, to inspect a test's
# variables in a debugger). Under SDK_SANITIZE=address their own code is compiled without UBSan
# (see below).
option(SDK_FAST_TEST_BUILD "Cheaper flags and a precompiled header for the test programs" ON)
set(SDK_TEST_PCH <gtest/gtest.h> <gmock/gmock.h> <algorithm> <atomic> <chrono> <condition_variable>
    <cstdint> <cstring> <functional> <map> <memory> <mutex> <string> <thread> <vector>)

# Applies the test programs' build settings above to TARGET. NO_PCH: it does not use GoogleTest.
function(sdk_test_program target)
  cmake_parse_arguments(ARG "NO_PCH" "" "" ${ARGN})
  if(NOT SDK_FAST_TEST_BUILD)
    return()
  endif()
  target_compile_options(${target} PRIVATE -O1 -g1 -Winvalid-pch)
  if(SDK_SANITIZE STREQUAL "address")
    # The test programs' own code under AddressSanitizer only: UBSan's checks on GoogleTest's
    # macros more than double their compile time and would check the tests, not the products.
    # The libraries, simulator and tools they link keep both (UBSan's run time is linked).
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
  endif()
  if(ARG_NO_PCH OR target STREQUAL "sdk_test_pch")
    return()
  endif()
  # One precompiled header for every test program, built once by sdk_test_pch: a program of one
  # empty source with the same flags (-Winvalid-pch turns a mismatch into an error).
  if(NOT TARGET sdk_test_pch)
    set(main ${PROJECT_BINARY_DIR}/sdk_test_pch.cpp)
    file(WRITE ${main} "int main() { return 0; }\n")
    add_executable(sdk_test_pch ${main})
    sdk_warnings(sdk_test_pch)
    sdk_test_program(sdk_test_pch)
    target_link_libraries(sdk_test_pch PRIVATE GTest::gtest GTest::gmock Threads::Threads)
    target_precompile_headers(sdk_test_pch PRIVATE ${SDK_TEST_PCH})
  endif()
  target_precompile_headers(${target} REUSE_FROM sdk_test_pch)
endfunction()

# A GoogleTest executable from every *_test.cpp in DIR, registered with CTest.
# LIBS are linked; ENV entries are set for the tests' processes.
function(sdk_test target dir)
  cmake_parse_arguments(ARG "" "WORKING_DIRECTORY" "LIBS;ENV;LABELS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*_test.cpp ${dir}/*_fixture.cpp)
  add_executable(${target} ${srcs})
  sdk_warnings(${target})
  sdk_test_program(${target})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock
                        Threads::Threads)
  if(NOT ARG_WORKING_DIRECTORY)
    set(ARG_WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
  endif()
  # An empty ENVIRONMENT value would vanish from the property list and take LABELS as its value.
  set(_props LABELS "${ARG_LABELS}")
  if(ARG_ENV)
    list(APPEND _props ENVIRONMENT "${ARG_ENV}")
  endif()
  gtest_discover_tests(${target} TEST_PREFIX "${target}." WORKING_DIRECTORY ${ARG_WORKING_DIRECTORY}
                       PROPERTIES ${_props} DISCOVERY_TIMEOUT 60)
endfunction()

