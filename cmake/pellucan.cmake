# SPDX-License-Identifier: GPL-3.0-or-later
# Helpers shared by the folders' CMakeLists: test registration and fixture archives.

# Fixture archives (*.tar.gz / *.tar.xz under tests/fixtures) are unpacked at configure
# time into ${PELLUCAN_FIXTURE_DIR}/<archive name without extension>/.
set(PELLUCAN_FIXTURE_DIR ${CMAKE_BINARY_DIR}/fixtures)

function(pellucan_fixture_archive archive)
  get_filename_component(abs ${archive} ABSOLUTE)
  get_filename_component(name ${abs} NAME)
  string(REGEX REPLACE "\\.tar\\.(gz|xz|zst)$" "" name ${name})
  set(dest ${PELLUCAN_FIXTURE_DIR}/${name})
  set(stamp ${dest}/.stamp)
  if(NOT EXISTS ${stamp} OR ${abs} IS_NEWER_THAN ${stamp})
    file(REMOVE_RECURSE ${dest})
    file(MAKE_DIRECTORY ${dest})
    file(ARCHIVE_EXTRACT INPUT ${abs} DESTINATION ${dest})
    file(TOUCH ${stamp})
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${abs})
endfunction()

# pellucan_gtest(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2)
# A GoogleTest executable; every test case becomes a CTest test.
function(pellucan_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} pellucan_test_support GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    PELLUCAN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    PELLUCAN_FIXTURE_DIR="${PELLUCAN_FIXTURE_DIR}"
    PELLUCAN_TEST_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures")
  gtest_discover_tests(${name}
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    DISCOVERY_TIMEOUT 60)
endfunction()

# pellucan_qtest(NAME SOURCES a.cpp LIBS lib1)
# A Qt Test executable run on the offscreen platform.
function(pellucan_qtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} pellucan_test_support Qt6::Test)
  target_compile_definitions(${name} PRIVATE
    PELLUCAN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    PELLUCAN_FIXTURE_DIR="${PELLUCAN_FIXTURE_DIR}"
    PELLUCAN_TEST_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# Include paths: no folder of the repository is on every target's path. Each library
# lists its headers among its sources; at the end of the configure step
# pellucan_expose_headers() links exactly those headers into
# ${CMAKE_BINARY_DIR}/pellucan_include/<library>/<their path in the repository> and puts that folder
# on the library's PUBLIC (INTERFACE) include path. So "#include "engines/fat/fat_volume.h""
# compiles only in a target that links pellucan_fat, and a missing link is a build error.
#
# Adding a library: add_library(pellucan_x STATIC x/a.h x/a.cpp ...) with every header it
# offers listed, and target_link_libraries() with each library whose headers it includes
# (PUBLIC when its own headers include them, PRIVATE otherwise). Its folder must also obey
# the layers that tools/check_layers.sh checks (the layering test).
function(pellucan_expose_headers target)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|INTERFACE_LIBRARY)$")
    return()
  endif()
  get_target_property(alias ${target} ALIASED_TARGET)
  if(alias)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  if(NOT sources)
    return()
  endif()
  set(root ${CMAKE_BINARY_DIR}/pellucan_include/${target})
  set(any OFF)
  foreach(src ${sources})
    if(NOT src MATCHES "\\.(h|hpp)$")
      continue()
    endif()
    if(NOT IS_ABSOLUTE ${src})
      get_target_property(dir ${target} SOURCE_DIR)
      set(src ${dir}/${src})
    endif()
    cmake_path(NORMAL_PATH src)
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR ${src} NORMALIZE inside)
    if(NOT inside)
      continue()
    endif()
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    set(link ${root}/${rel})
    get_filename_component(parent ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${src} ${link} SYMBOLIC)
    set(any ON)
  endforeach()
  if(any)
    if(type STREQUAL INTERFACE_LIBRARY)
      target_include_directories(${target} INTERFACE ${root})
    else()
      target_include_directories(${target} PUBLIC ${root})
    endif()
  endif()
endfunction()

# Every library target defined in a folder and the folders below it.
function(pellucan_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    pellucan_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()
