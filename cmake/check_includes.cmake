# Checks that no include runs against the layer order.
#   cmake -DROOT=<source tree> -DTABLE=<layers_table.cmake> -P check_includes.cmake
# TABLE sets ZT_LAYERS and, for each layer, ZT_LAYER_<name>: the layers it may
# use, itself first. An include is found as the compiler finds it: beside the
# including file, or at the top of a layer's folder (every library puts its
# own folder on the include path). A header found in a layer that the
# including file's layer may not use is reported with both names; so is one
# found in two layers, which the include path would resolve by link order.

cmake_minimum_required(VERSION 3.22)
include(${TABLE})

set(problems 0)
foreach(layer IN LISTS ZT_LAYERS)
  file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/${layer}/*.h ${ROOT}/${layer}/*.cpp)
  foreach(file IN LISTS files)
    get_filename_component(dir ${ROOT}/${file} DIRECTORY)
    file(STRINGS ${ROOT}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS lines)
      string(REGEX MATCH "[\"<]([^\">]+)[\">]" _ "${line}")
      set(name ${CMAKE_MATCH_1})

      set(found "")
      if(EXISTS ${dir}/${name} AND NOT IS_DIRECTORY ${dir}/${name})
        get_filename_component(beside ${dir}/${name} ABSOLUTE)
        file(RELATIVE_PATH beside ${ROOT} ${beside})
        list(APPEND found ${beside})
      else()
        foreach(other IN LISTS ZT_LAYERS)
          if(EXISTS ${ROOT}/${other}/${name} AND NOT IS_DIRECTORY ${ROOT}/${other}/${name})
            list(APPEND found ${other}/${name})
          endif()
        endforeach()
      endif()

      list(LENGTH found count)
      if(count EQUAL 0)
        continue() # a system or library header
      endif()
      if(count GREATER 1)
        string(REPLACE ";" ", " found "${found}")
        message("${file}: includes \"${name}\", which is in more than one layer: ${found}")
        math(EXPR problems "${problems} + 1")
        continue()
      endif()

      string(REGEX REPLACE "/.*" "" target_layer "${found}")
      if(NOT target_layer IN_LIST ZT_LAYER_${layer})
        string(REPLACE ";" " " allowed "${ZT_LAYER_${layer}}")
        message("${file}: includes \"${name}\" (${found}), but ${layer} may use only: ${allowed}")
        math(EXPR problems "${problems} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems GREATER 0)
  message(FATAL_ERROR "${problems} include(s) against the layer order")
endif()
message("every include keeps to the layer order")
