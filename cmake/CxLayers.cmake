# The program's layers, lowest first. A file may include a header of its own
# folder or of a folder in a lower layer; a library may link, directly or
# through others, only libraries of its own folder or of lower layers, and
# never itself. So no two folders and no two libraries depend on each other.
# An entry is a folder below the root; "*" stands for one folder name, and a
# folder named itself wins over a pattern. Every folder that holds sources
# must be in the table: a new one is placed on purpose.
set(CX_LAYERS
  # 1 the platform's base and the toolkit-only widgets
  "platform/rtl desktop/widgets"
  "platform/net platform/db platform/script"
  "platform/os"
  "platform/crypto"
  # 5 protocol clients and plain value types
  "engine/types engine/kinds/*/client servers/json servers/module"
  "engine/global"
  "engine/config engine/files engine/memory"
  "engine/logging engine/schedule engine/drives"
  # 9 the rule
  "engine/rule"
  # 10 the destination stage and what the remote kinds share
  "engine/destinations engine/remote"
  # 11 one folder per kind
  "engine/kinds/*"
  # 12 events, commands, preconditions and the script engine's API
  "engine/events"
  "engine/kinds/script"
  # 14 what sees every kind
  "engine/kinds"
  # 15 what both hosts run, the built-in servers
  "engine/host servers/ftp servers/http servers/ipc"
  "servers remote/core desktop/browser/core"
  # 17 the programs
  "service remote/app desktop/editor"
  "desktop/browser"
  "desktop/shell"
  "desktop/app")

# The layer (1-based) of a folder below the root in out, or 0 when the table
# has none.
function(cx_layer_of folder out)
  set(index 0)
  set(found 0)
  set(by_pattern 0)
  foreach(layer IN LISTS CX_LAYERS)
    math(EXPR index "${index} + 1")
    string(REPLACE " " ";" entries "${layer}")
    foreach(entry IN LISTS entries)
      if(entry STREQUAL folder)
        set(found ${index})
      elseif(entry MATCHES "\\*")
        string(REPLACE "*" "[^/]+" regex "^${entry}$")
        if(folder MATCHES "${regex}")
          set(by_pattern ${index})
        endif()
      endif()
    endforeach()
  endforeach()
  if(NOT found)
    set(found ${by_pattern})
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(cx_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    cx_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The project libraries a target links directly.
function(cx_direct_links target out)
  set(result "")
  foreach(prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(libs ${target} ${prop})
    if(libs)
      foreach(l IN LISTS libs)
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" l "${l}")
        if(l MATCHES "^cx_" AND TARGET ${l})
          list(APPEND result ${l})
        endif()
      endforeach()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES result)
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(cx_check_layers)
  set(root ${PROJECT_SOURCE_DIR})
  set(checked_dirs platform engine servers service desktop remote)
  # Which folder each header is in (header names are unique in the program).
  set(sources "")
  foreach(d IN LISTS checked_dirs)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${root}/${d}/*.h ${root}/${d}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  foreach(f IN LISTS sources)
    get_filename_component(name ${f} NAME)
    get_filename_component(dir ${f} DIRECTORY)
    file(RELATIVE_PATH dir ${root} ${dir})
    if(f MATCHES "\\.h$")
      set(CX_HEADER_DIR_${name} ${dir})
    endif()
    if(NOT DEFINED CX_DIR_LAYER_${dir})
      cx_layer_of(${dir} layer)
      if(NOT layer)
        message(FATAL_ERROR "${dir}/ holds sources but has no place in CX_LAYERS (cmake/CxLayers.cmake)")
      endif()
      set(CX_DIR_LAYER_${dir} ${layer})
    endif()
  endforeach()

  foreach(f IN LISTS sources)
    get_filename_component(dir ${f} DIRECTORY)
    file(RELATIVE_PATH dir ${root} ${dir})
    set(layer ${CX_DIR_LAYER_${dir}})
    file(STRINGS ${f} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
      get_filename_component(header_name ${header} NAME)
      set(target_dir ${CX_HEADER_DIR_${header_name}})
      if(NOT target_dir OR target_dir STREQUAL dir)
        continue()
      endif()
      set(target_layer ${CX_DIR_LAYER_${target_dir}})
      if(NOT target_layer LESS layer)
        file(RELATIVE_PATH rel ${root} ${f})
        message(FATAL_ERROR "${rel} (layer ${layer}) includes ${header} of ${target_dir}/ (layer ${target_layer}): "
                            "a folder uses only folders of lower layers (cmake/CxLayers.cmake)")
      endif()
    endforeach()
  endforeach()

  # Libraries: each one's layer is its folder's.
  cx_collect_targets(${root} all)
  set(libs "")
  foreach(t IN LISTS all)
    get_target_property(type ${t} TYPE)
    get_target_property(src ${t} SOURCE_DIR)
    file(RELATIVE_PATH dir ${root} ${src})
    if(type MATCHES "LIBRARY$" AND DEFINED CX_DIR_LAYER_${dir})
      list(APPEND libs ${t})
      set(CX_TARGET_DIR_${t} ${dir})
    endif()
  endforeach()
  foreach(t IN LISTS libs)
    set(dir ${CX_TARGET_DIR_${t}})
    set(layer ${CX_DIR_LAYER_${dir}})
    # Walk everything t links, remembering how each was reached.
    cx_direct_links(${t} todo)
    set(seen "")
    foreach(n IN LISTS todo)
      set(CX_VIA_${n} "${t} -> ${n}")
    endforeach()
    while(todo)
      list(POP_FRONT todo l)
      if(l IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${l})
      if(l STREQUAL t)
        message(FATAL_ERROR "library cycle: ${CX_VIA_${l}}")
      endif()
      set(ldir ${CX_TARGET_DIR_${l}})
      if(ldir AND NOT ldir STREQUAL dir)
        set(llayer ${CX_DIR_LAYER_${ldir}})
        if(NOT llayer LESS layer)
          message(FATAL_ERROR "${t} of ${dir}/ (layer ${layer}) links ${l} of ${ldir}/ (layer ${llayer}): "
                              "${CX_VIA_${l}} (cmake/CxLayers.cmake)")
        endif()
      endif()
      cx_direct_links(${l} next)
      foreach(n IN LISTS next)
        if(NOT n IN_LIST seen AND NOT DEFINED CX_VIA_${n})
          set(CX_VIA_${n} "${CX_VIA_${l}} -> ${n}")
        endif()
      endforeach()
      list(APPEND todo ${next})
    endwhile()
    foreach(n IN LISTS seen)
      unset(CX_VIA_${n})
    endforeach()
  endforeach()
endfunction()
