# The machine's folders are layers: a file includes headers of its own folder
# and of the folders below it, never of a folder above. Bottom to top; "root"
# is the files directly in machine/ (the entry points).
set(layers base model types actor objectives match commit movement combat spawn bot npc
    step root bridge)

# Includes allowed to run upward, each "FROM -> TO" (both paths from the
# source root) with the reason beside it. An entry that no include needs any
# more fails the check, so the list only shrinks. -DALLOWED replaces it.
include(${CMAKE_CURRENT_LIST_DIR}/LayerEdge.cmake)
if(NOT DEFINED ALLOWED)
  set(ALLOWED "")
endif()

# A relative ROOT (-DROOT=.) is read from the working directory.
get_filename_component(ROOT "${ROOT}" ABSOLUTE)
file(GLOB_RECURSE sources ${ROOT}/machine/*.hpp ${ROOT}/machine/*.cpp ${ROOT}/machine/*.h)
list(SORT sources)
set(bad "")
set(used "")
foreach(src ${sources})
  file(RELATIVE_PATH from ${ROOT} ${src})
  if(from MATCHES "^machine/([^/]+)/")
    set(from_layer ${CMAKE_MATCH_1})
  else()
    set(from_layer root)
  endif()
  list(FIND layers ${from_layer} from_rank)
  if(from_rank EQUAL -1)
    list(APPEND bad "${from}: machine/${from_layer}/ is in no layer of cmake/CheckMachineLayers.cmake")
    continue()
  endif()
  file(STRINGS ${src} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]machine/")
  foreach(line ${lines})
    string(REGEX MATCH "machine/[^\">]+" to "${line}")
    if(to MATCHES "^machine/([^/]+)/")
      set(to_layer ${CMAKE_MATCH_1})
    else()
      set(to_layer root)
    endif()
    check_layer_edge(${from} ${from_layer} ${from_rank} ${to} ${to_layer})
  endforeach()
endforeach()
check_allowed_still_needed()
if(bad)
  # One line each, unwrapped, so that a reader (or a test) finds it whole.
  list(JOIN layers " < " order)
  message(NOTICE "machine layers, bottom to top: ${order}")
  foreach(line ${bad})
    message(NOTICE "${line}")
  endforeach()
  list(LENGTH bad count)
  message(FATAL_ERROR "machine layers broken in ${count} place(s)")
endif()
