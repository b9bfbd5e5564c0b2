# The folders stand in layers. zt_layer() declares one, bottom up, with the
# layers it stands on; a layer may use those and, through them, everything
# they stand on. Each folder's library puts only its own folder on the include
# path and links only the layers below, so an include that reaches up is not
# found. zt_check_layer_links() holds every target's link list to the same
# rule, and check_includes.cmake every include, with the table that
# zt_write_layer_table() writes.

set(ZT_LAYERS "")

# zt_layer(NAME [USES LAYER...]): declares the layer in folder NAME and adds
# the folder to the build.
macro(zt_layer name)
  cmake_parse_arguments(_zt_layer "" "" "USES" ${ARGN})
  set(_zt_allowed ${name})
  foreach(_zt_below IN LISTS _zt_layer_USES)
    if(NOT _zt_below IN_LIST ZT_LAYERS)
      message(FATAL_ERROR "layer ${name} stands on ${_zt_below}, which is not declared below it")
    endif()
    list(APPEND _zt_allowed ${ZT_LAYER_${_zt_below}})
  endforeach()
  list(REMOVE_DUPLICATES _zt_allowed)
  set(ZT_LAYER_${name} ${_zt_allowed})
  list(APPEND ZT_LAYERS ${name})
  add_subdirectory(${name})
endmacro()

# The layer a folder of this project belongs to, or "" for one outside it.
function(zt_layer_of dir out)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
  string(REGEX REPLACE "/.*" "" top "${rel}")
  if(top IN_LIST ZT_LAYERS)
    set(${out} ${top} PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

function(zt_targets_in dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    zt_targets_in(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Fails the configuration when a target links a target of a layer that its own
# layer may not use.
function(zt_check_layer_links)
  foreach(layer IN LISTS ZT_LAYERS)
    zt_targets_in(${PROJECT_SOURCE_DIR}/${layer} targets)
    foreach(target IN LISTS targets)
      get_target_property(links ${target} LINK_LIBRARIES)
      get_target_property(interface_links ${target} INTERFACE_LINK_LIBRARIES)
      foreach(link IN LISTS links interface_links)
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
        if(NOT TARGET "${link}")
          continue()
        endif()
        get_target_property(aliased ${link} ALIASED_TARGET)
        if(aliased)
          set(link ${aliased})
        endif()
        get_target_property(link_dir ${link} SOURCE_DIR)
        zt_layer_of(${link_dir} link_layer)
        if(link_layer AND NOT link_layer IN_LIST ZT_LAYER_${layer})
          string(REPLACE ";" " " allowed "${ZT_LAYER_${layer}}")
          message(FATAL_ERROR "${target} (${layer}) links ${link} (${link_layer}); ${layer} may use only: ${allowed}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()

# Writes the layers and what each may use to layers_table.cmake, for
# check_includes.cmake.
function(zt_write_layer_table)
  set(table "set(ZT_LAYERS ${ZT_LAYERS})\n")
  foreach(layer IN LISTS ZT_LAYERS)
    string(APPEND table "set(ZT_LAYER_${layer} ${ZT_LAYER_${layer}})\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/layers_table.cmake "${table}")
endfunction()
