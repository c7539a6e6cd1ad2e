# Build helpers shared by every folder.
#
# A component is one folder of src/ (os, profile, date, ...). It compiles once into an object
# library and is also offered as a static library kel_<name> that carries its dependencies, so a
# test links only what it uses and a half-finished neighbour does not hold it up. The subsystem
# libraries (kelrt, kelxport, kelcs, kelcom, kelwww, kelsadb) are archives of their components'
# objects; the deliverables link those.

include(GoogleTest)

set(KEL_SUBSYSTEMS rt xport cs com www sadb)
foreach(s IN LISTS KEL_SUBSYSTEMS)
  set_property(GLOBAL PROPERTY KEL_SUBSYSTEM_${s} "")
endforeach()

# kel_component(<name> SUBSYSTEM <rt|xport|cs|com|www|sadb> [SOURCES ...] [DEPS comp ...] [LIBS lib ...])
# SOURCES defaults to every .cpp of the calling folder.
function(kel_component name)
  cmake_parse_arguments(K "" "SUBSYSTEM" "SOURCES;DEPS;LIBS" ${ARGN})
  if(NOT K_SOURCES)
    file(GLOB K_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  add_library(kel_${name}_obj OBJECT ${K_SOURCES})
  target_include_directories(kel_${name}_obj PUBLIC
    "${PROJECT_SOURCE_DIR}/src/inc" "${PROJECT_BINARY_DIR}/include")
  target_include_directories(kel_${name}_obj PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
  add_library(kel_${name} STATIC $<TARGET_OBJECTS:kel_${name}_obj>)
  target_include_directories(kel_${name} PUBLIC
    "${PROJECT_SOURCE_DIR}/src/inc" "${PROJECT_BINARY_DIR}/include")
  foreach(d IN LISTS K_DEPS)
    if(NOT TARGET kel_${d})
      message(FATAL_ERROR "component ${name} needs component ${d}, which is not declared before it")
    endif()
    target_link_libraries(kel_${name} PUBLIC kel_${d})
  endforeach()
  if(K_LIBS)
    target_link_libraries(kel_${name}_obj PUBLIC ${K_LIBS})
    target_link_libraries(kel_${name} PUBLIC ${K_LIBS})
    set_property(GLOBAL APPEND PROPERTY KEL_EXTERNAL_LIBS_${name} ${K_LIBS})
  endif()
  if(K_SUBSYSTEM)
    set_property(GLOBAL APPEND PROPERTY KEL_SUBSYSTEM_${K_SUBSYSTEM} ${name})
  endif()
endfunction()

# kel_subsystem_library(<subsystem> [DEPS other-subsystem ...]): the static archive lib<subsystem>
# made of the objects of every component declared for it so far.
function(kel_subsystem_library sub)
  cmake_parse_arguments(K "" "" "DEPS" ${ARGN})
  get_property(comps GLOBAL PROPERTY KEL_SUBSYSTEM_${sub})
  set(objs "")
  set(libs "")
  foreach(c IN LISTS comps)
    list(APPEND objs $<TARGET_OBJECTS:kel_${c}_obj>)
    get_property(ext GLOBAL PROPERTY KEL_EXTERNAL_LIBS_${c})
    list(APPEND libs ${ext})
  endforeach()
  if(NOT objs)
    return()
  endif()
  add_library(kel${sub} STATIC ${objs})
  target_include_directories(kel${sub} PUBLIC "${PROJECT_SOURCE_DIR}/src/inc" "${PROJECT_BINARY_DIR}/include")
  if(libs)
    list(REMOVE_DUPLICATES libs)
    target_link_libraries(kel${sub} PUBLIC ${libs})
  endif()
  foreach(d IN LISTS K_DEPS)
    if(TARGET kel${d})
      target_link_libraries(kel${sub} PUBLIC kel${d})
    endif()
  endforeach()
endfunction()

# kel_test(<name> SOURCES ... LIBS ...): one GoogleTest executable; its tests are listed by CTest
# when the suite runs, so building never executes test code.
function(kel_test name)
  cmake_parse_arguments(K "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${K_SOURCES})
  target_link_libraries(${name} PRIVATE ${K_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  target_compile_definitions(${name} PRIVATE
    KEL_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    KEL_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
endfunction()

# kel_bench(<name> SOURCES ... LIBS ...): a Google Benchmark executable (built, not run, by the suite).
function(kel_bench name)
  cmake_parse_arguments(K "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${K_SOURCES})
  target_link_libraries(${name} PRIVATE ${K_LIBS} benchmark::benchmark benchmark::benchmark_main)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
endfunction()

# Subdirectories that exist; lets each folder land on its own.
function(kel_add_existing_subdirs)
  foreach(d IN LISTS ARGN)
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${d}/CMakeLists.txt")
      add_subdirectory(${d})
    endif()
  endforeach()
endfunction()
