# Helpers shared by every folder: one library per folder, one test binary per
# test folder (and kind), so that adding a file needs no CMake edit.

set_property(GLOBAL PROPERTY CX_ENGINE_TARGETS "")

# cx_library(<name> [ENGINE] [PREFIX <p>] [EXCLUDE <p>] [DEPS <targets>...])
# Builds every *.cpp of the current folder into library <name>. ENGINE marks
# a target of the engine or platform layers, which must never link Widgets.
# PREFIX takes only the files whose names begin with it, EXCLUDE leaves
# those out: two libraries of one folder at different layers. With CX_UNITY
# the files compile in batches (cx_unity_groups).
function(cx_library name)
  cmake_parse_arguments(ARG "ENGINE" "PREFIX;EXCLUDE" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_PREFIX}*.cpp)
  file(GLOB hdrs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_PREFIX}*.h)
  if(ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "/${ARG_EXCLUDE}[^/]*$")
    list(FILTER hdrs EXCLUDE REGEX "/${ARG_EXCLUDE}[^/]*$")
  endif()
  if(srcs)
    add_library(${name} STATIC ${srcs} ${hdrs})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    cx_unity_groups(${name} ${srcs})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  if(ARG_ENGINE)
    set_property(GLOBAL APPEND PROPERTY CX_ENGINE_TARGETS ${name})
  endif()
endfunction()

# cx_unity_groups(<target> <sources>...) marks a library's files for
# batching; cx_apply_unity_groups(), once every folder is read, compiles each
# marked library's files in batches of up to CX_UNITY_BATCH: the Qt and
# system headers each file includes are read once a batch. Two files share a
# batch only when neither names the other's file-local functions, types or
# variables, which in one unit could clash or, worse, be picked by a call
# meant for another overload (cmake/unity_groups.py, on universal-ctags).
# A change to a file sends CMake round again, so the batches stay right.
set_property(GLOBAL PROPERTY CX_UNITY_LIBRARIES "")
function(cx_unity_groups target)
  if(CX_UNITY AND CX_UNITY_CTAGS)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARGN})
    list(JOIN ARGN "\t" files)
    set_property(GLOBAL APPEND PROPERTY CX_UNITY_LIBRARIES "${target}\t${files}")
  endif()
endfunction()

function(cx_apply_unity_groups)
  get_property(libraries GLOBAL PROPERTY CX_UNITY_LIBRARIES)
  if(NOT libraries)
    return()
  endif()
  list(JOIN libraries "\n" text)
  file(WRITE ${CMAKE_BINARY_DIR}/unity_libraries.txt "${text}\n")
  execute_process(COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/unity_groups.py ${CX_UNITY_CTAGS}
                          ${CMAKE_BINARY_DIR}/unity_groups.json ${CX_UNITY_BATCH} ${CMAKE_BINARY_DIR}/unity_libraries.txt
                  OUTPUT_VARIABLE groups RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(WARNING "cx_apply_unity_groups: no batches (${rc}); library files compile one by one")
    return()
  endif()
  string(REPLACE "\n" ";" lines "${groups}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ]+) ([0-9]+) (.+)$")
      set(target ${CMAKE_MATCH_1})
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
      set_source_files_properties(${CMAKE_MATCH_3} TARGET_DIRECTORY ${target}
                                  PROPERTIES UNITY_GROUP ${target}_${CMAKE_MATCH_2})
    endif()
  endforeach()
endfunction()

# cx_tests(<name> DEPS <targets>...)
# The test_*.cpp of the current folder become one binary <name> (label unit),
# its it_*.cpp one binary <name>_it (label integration); support_*.cpp files
# are linked into both. One binary per folder rather than per file: each
# binary links Qt and the engine, which is most of the build. Every case is
# still its own CTest entry, named as before; with CX_UNITY the test files
# compile in batches as the libraries' do. The targets made are returned
# in <name>_TARGETS for per-folder additions. MAIN names another test main
# library (cx_testmain_widgets for window tests).
function(cx_tests name)
  cmake_parse_arguments(ARG "" "TIMEOUT;MAIN" "DEPS" ${ARGN})
  if(NOT ARG_MAIN)
    set(ARG_MAIN cx_testmain)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  file(GLOB unit_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  file(GLOB it_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/it_*.cpp)
  file(GLOB helper_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support_*.cpp
                                          ${CMAKE_CURRENT_SOURCE_DIR}/support_*.h)
  set(made "")
  foreach(kind unit integration)
    if(kind STREQUAL "unit")
      set(srcs ${unit_srcs})
      set(target ${name})
    else()
      set(srcs ${it_srcs})
      set(target ${name}_it)
    endif()
    if(NOT srcs)
      continue()
    endif()
    add_executable(${target} ${srcs} ${helper_srcs})
    cx_unity_groups(${target} ${srcs})
    target_link_libraries(${target} PRIVATE ${ARG_MAIN} ${ARG_DEPS})
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    # Fixtures are found through this, not __FILE__ (the compiler cache makes that relative).
    target_compile_definitions(${target} PRIVATE CX_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
                                                 CX_PEERS_DIR="${PROJECT_SOURCE_DIR}/tests/peers")
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
      PROPERTIES LABELS ${kind} TIMEOUT ${ARG_TIMEOUT}
      DISCOVERY_TIMEOUT 60)
    list(APPEND made ${target})
  endforeach()
  set(${name}_TARGETS ${made} PARENT_SCOPE)
endfunction()

# Engine and platform targets may link Qt Core and Network only.
function(cx_check_engine_has_no_widgets)
  get_property(targets GLOBAL PROPERTY CX_ENGINE_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(libs ${t} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(libs ${t} LINK_LIBRARIES)
    endif()
    if(libs)
      foreach(l IN LISTS libs)
        if(l MATCHES "Widgets|PrintSupport|Gui")
          message(FATAL_ERROR "engine target ${t} links ${l}: the engine must not use the UI toolkit")
        endif()
      endforeach()
    endif()
  endforeach()
endfunction()

# Adds every immediate sub-folder that has a CMakeLists.txt, so a new room
# needs no edit of its parent.
function(cx_add_subdirs)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
