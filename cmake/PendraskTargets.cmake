# Helpers shared by every folder's CMakeLists.txt.

set_property(GLOBAL PROPERTY PENDRASK_OBJECT_LIBS "")

set(PENDRASK_WARNINGS -Wall -Wextra -Wpedantic)
# GCC 12's optimiser reports overlapping copies inside libstdc++'s own string concatenation
# (-Wrestrict) where none can happen; optimised builds only, so test builds keep the check.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND PENDRASK_WARNINGS $<$<CONFIG:Release,RelWithDebInfo>:-Wno-restrict>)
endif()

# Usage requirements every product object library shares.
add_library(pendrask_deps INTERFACE)
target_include_directories(pendrask_deps INTERFACE ${CMAKE_SOURCE_DIR})
target_compile_definitions(pendrask_deps INTERFACE RAPIDJSON_HAS_STDSTRING=1 BOOST_ASIO_NO_DEPRECATED)
target_link_libraries(pendrask_deps INTERFACE
  Threads::Threads SQLite::SQLite3 OpenSSL::Crypto Boost::headers ${CMAKE_DL_LIBS})

# pendrask_add_objects(<target> [EXCLUDE <file>...])
# Builds every .cpp below the calling folder (sub-folders with their own CMakeLists.txt
# excluded) into one OBJECT library.
function(pendrask_add_objects target)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB_RECURSE nested CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(n ${nested})
    get_filename_component(dir ${n} DIRECTORY)
    list(FILTER sources EXCLUDE REGEX "^${dir}/")
  endforeach()
  foreach(e ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${e})
  endforeach()
  if(NOT sources)
    # An empty folder still gets a target so the aggregate stays uniform.
    set(sources ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${target} OBJECT ${sources})
  target_link_libraries(${target} PUBLIC pendrask_deps)
  target_compile_options(${target} PRIVATE ${PENDRASK_WARNINGS})
  set_property(GLOBAL APPEND PROPERTY PENDRASK_OBJECT_LIBS ${target})
endfunction()

# pendrask_core: all product objects (without main) plus their usage requirements.
function(pendrask_make_core)
  get_property(libs GLOBAL PROPERTY PENDRASK_OBJECT_LIBS)
  add_library(pendrask_core INTERFACE)
  foreach(lib ${libs})
    target_sources(pendrask_core INTERFACE $<TARGET_OBJECTS:${lib}>)
  endforeach()
  target_link_libraries(pendrask_core INTERFACE pendrask_deps)

  # Test programs share one shared copy of the core: fifty static copies with debug
  # information filled the disk and the linker's memory.
  if(PENDRASK_BUILD_TESTS)
    add_library(pendrask_core_shared SHARED ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
    foreach(lib ${libs})
      target_sources(pendrask_core_shared PRIVATE $<TARGET_OBJECTS:${lib}>)
    endforeach()
    target_link_libraries(pendrask_core_shared PUBLIC pendrask_deps)
  endif()
endfunction()
