# Helpers shared by every deliverable's folder.

# Copy the host stand-in package into the package tree on every build, so the
# built modules and the stand-in's modules import side by side.
file(GLOB_RECURSE ORVANE_HOST_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/host/*.py)
set(_host_stamp ${CMAKE_BINARY_DIR}/host.stamp)
add_custom_command(
  OUTPUT ${_host_stamp}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/host ${ORVANE_PY_ROOT}
  COMMAND ${CMAKE_COMMAND} -E touch ${_host_stamp}
  DEPENDS ${ORVANE_HOST_FILES}
  COMMENT "Laying out the host stand-in package")
add_custom_target(orvane_host ALL DEPENDS ${_host_stamp})

# orvane_module(<name> [TOP] SOURCES ...): one extension module, importable as
# orvane.sec.closed_loop.<name> (or orvane.<name> with TOP).
function(orvane_module name)
  cmake_parse_arguments(ARG "TOP" "" "SOURCES" ${ARGN})
  pybind11_add_module(${name} MODULE NO_EXTRAS ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE orvane_rules_py)
  target_compile_options(${name} PRIVATE ${ORVANE_WARNINGS})
  if(ARG_TOP)
    set(_dir ${ORVANE_PY_ROOT}/orvane)
    set(_dest .)
  else()
    set(_dir ${ORVANE_PY_ROOT}/orvane/sec/closed_loop)
    set(_dest sec/closed_loop)
  endif()
  set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${_dir})
  add_dependencies(${name} orvane_host)
  # Installing puts the module, and nothing of the stand-ins, beside the
  # host's own modules: the install prefix is the host's `orvane` package
  # directory (see scripts/install).
  install(TARGETS ${name} LIBRARY DESTINATION ${_dest} COMPONENT modules)
endfunction()

# Every src/<name>/CMakeLists.txt present is a deliverable, but for the two
# shared folders.
function(orvane_add_deliverables)
  file(GLOB _dirs LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/src/*)
  foreach(_d ${_dirs})
    get_filename_component(_n ${_d} NAME)
    if(IS_DIRECTORY ${_d} AND NOT _n STREQUAL "common" AND NOT _n STREQUAL "rules" AND EXISTS ${_d}/CMakeLists.txt)
      add_subdirectory(${_d})
    endif()
  endforeach()
endfunction()
