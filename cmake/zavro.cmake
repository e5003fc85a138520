# Adds each listed folder that exists and has a CMakeLists.txt.
function(zv_add_subdirs)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# Adds every direct subfolder that has a CMakeLists.txt, in name order.
function(zv_add_all_subdirs)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(dir IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${dir}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# zv_add_test(<name> SOURCES ... [LIBS ...] [LABELS unit|integration|e2e|ui] [TIMEOUT s]
#             [ENVIRONMENT VAR=value ...])
# One GoogleTest executable; every test case becomes its own ctest entry.
function(zv_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # Under AddressSanitizer a test needs two to five times the CPU (its allocator is slow under
  # OpenSSL's root parsing and the simulated machine's state rewrites); the limit only catches hangs.
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*address")
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 3")
  endif()
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
  target_precompile_headers(${name} REUSE_FROM zv_test_precompiled)
  # Most test programs have no moc output: loading the header (about 3 s) would be the whole cost
  # of their empty moc unit.
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/mocs_compilation.cpp
                              PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  target_link_libraries(${name} PRIVATE zv_test_support ${T_LIBS})
  set(environment)
  if(T_ENVIRONMENT)
    set(environment ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 30
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} ${environment})
endfunction()

# Makes `target` depend on each of the other targets that this build has (the helper, the
# platform stand-ins and the data a test or benchmark runs against); absent ones are skipped.
function(zv_add_built_dependencies target)
  foreach(dependency IN LISTS ARGN)
    if(TARGET ${dependency})
      add_dependencies(${target} ${dependency})
    endif()
  endforeach()
endfunction()

# Compiles `target` with the app module's precompiled headers. Only for targets built with the
# module's compile flags (the module's build type flags, position-independent code).
function(zv_use_app_precompiled_headers target)
  target_precompile_headers(${target} REUSE_FROM app)
endfunction()

# Compiles the static library `target` with the precompiled headers of the targets without Qt
# (std and json). Only static libraries of the build type's flags match them: programs compile
# position-independent executable code, and shared libraries define their own export macro.
# None in the Windows cross build.
function(zv_use_base_precompiled_headers target)
  if(TARGET zv_base_precompiled)
    target_precompile_headers(${target} REUSE_FROM zv_base_precompiled)
  endif()
endfunction()

# Builds `target` with line tables only and light optimisation (-O1 -g1): for code that is not
# shipped and that nobody steps through in a debugger (generated protobuf code, the local
# backend, build tools, the stand-ins of Windows programs). About a third less compile time
# each. Only for the build type RelWithDebInfo: the sanitizer build keeps its own flags.
function(zv_use_light_debug_info)
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE "$<$<CONFIG:RelWithDebInfo>:-O1;-g1>")
  endforeach()
endfunction()
