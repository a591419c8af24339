# The host's folders are layers, as the machine's are (CheckMachineLayers.cmake):
# a file of server/ includes headers of its own folder and of the folders below
# it, and of bridge/, protocol/, map/ and server-core/, never of a folder above.
# Bottom to top. The server is one object built in layers: `StateLayer`
# (state/), `BudgetLayer` (budgets/), `WorldLayer` (world/), `ConsoleLayer`
# (console/), `SessionLayer` (sessions/) and `TickLayer` (image/), each
# deriving from the one below, and `Server`, the top, in the files directly
# in server/ ("root"); the loop and start-up run it. The folders below state/
# are the parts it is made of.
cmake_minimum_required(VERSION 3.25)
set(layers base network vorn_game_machine game config rules packets
    state budgets world console sessions image root loop startup)
set(beside bridge protocol map server-core)

# Includes allowed to run upward, each "FROM -> TO" (both paths from the
# source root), with the reason beside it. An entry that no include needs any
# more fails the check, so the list only shrinks. -DALLOWED replaces it.
include(${CMAKE_CURRENT_LIST_DIR}/LayerEdge.cmake)
if(NOT DEFINED ALLOWED)
  set(ALLOWED "")
endif()

# Include cycles between host files allowed to remain, each the files' stems
# (a header and its source are one), sorted, joined by " <-> ". A cycle not
# listed fails, and so does a listed one that is gone. -DCYCLES replaces it.
if(NOT DEFINED CYCLES)
  set(CYCLES "")
endif()

function(host_layer_of path out)
  if(path MATCHES "^server/([^/]+)/")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  else()
    set(${out} root PARENT_SCOPE)
  endif()
endfunction()

function(host_stem_of path out)
  string(REGEX REPLACE "\\.(hpp|cpp|h)$" "" stem "${path}")
  set(${out} ${stem} PARENT_SCOPE)
endfunction()

get_filename_component(ROOT "${ROOT}" ABSOLUTE)
file(GLOB_RECURSE sources ${ROOT}/server/*.hpp ${ROOT}/server/*.cpp ${ROOT}/server/*.h)
list(SORT sources)
set(bad "")
set(used "")
set(stems "")
foreach(src ${sources})
  file(RELATIVE_PATH from ${ROOT} ${src})
  host_layer_of(${from} from_layer)
  host_stem_of(${from} from_stem)
  list(APPEND stems ${from_stem})
  list(FIND layers ${from_layer} from_rank)
  if(from_rank EQUAL -1)
    list(APPEND bad "${from}: server/${from_layer}/ is in no layer of cmake/CheckHostLayers.cmake")
    continue()
  endif()
  file(STRINGS ${src} lines REGEX "^[ \t]*#[ \t]*include[ \t]*(\"|<server/)")
  foreach(line ${lines})
    string(REGEX MATCH "[<\"][^\">]+" to "${line}")
    string(SUBSTRING "${to}" 1 -1 to)
    if(NOT to MATCHES "^server/")
      string(REGEX MATCH "^[^/]+" top "${to}")
      if(NOT to MATCHES "/" OR NOT top IN_LIST beside)
        list(APPEND bad "${from} includes ${to}, outside server/ and the folders beside it")
      endif()
      continue()
    endif()
    host_stem_of(${to} to_stem)
    if(NOT to_stem STREQUAL from_stem)
      list(APPEND "edges_${from_stem}" ${to_stem})
    endif()
    host_layer_of(${to} to_layer)
    check_layer_edge(${from} ${from_layer} ${from_rank} ${to} ${to_layer})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES stems)

# Which stems each stem reaches through its includes; two stems that reach
# each other are in one cycle.
foreach(stem ${stems})
  set(reached "")
  set(frontier ${edges_${stem}})
  while(frontier)
    list(POP_FRONT frontier next)
    if(NOT next IN_LIST reached)
      list(APPEND reached ${next})
      list(APPEND frontier ${edges_${next}})
    endif()
  endwhile()
  set("reaches_${stem}" ${reached})
endforeach()
set(cycles_found "")
foreach(stem ${stems})
  if(NOT stem IN_LIST "reaches_${stem}")
    continue()
  endif()
  set(members "")
  foreach(other ${reaches_${stem}})
    if(stem IN_LIST "reaches_${other}")
      list(APPEND members ${other})
    endif()
  endforeach()
  list(SORT members)
  list(JOIN members " <-> " cycle)
  if(NOT cycle IN_LIST cycles_found)
    list(APPEND cycles_found "${cycle}")
    if(NOT cycle IN_LIST CYCLES)
      list(APPEND bad "cycle between host files: ${cycle}")
    endif()
  endif()
endforeach()

check_allowed_still_needed()
foreach(cycle ${CYCLES})
  if(NOT cycle IN_LIST cycles_found)
    list(APPEND bad "allowed cycle no longer there: ${cycle}")
  endif()
endforeach()
if(bad)
  # One line each, unwrapped, so that a reader (or a test) finds it whole.
  list(JOIN layers " < " order)
  message(NOTICE "host layers, bottom to top: ${order}")
  foreach(line ${bad})
    message(NOTICE "${line}")
  endforeach()
  list(LENGTH bad count)
  message(FATAL_ERROR "host layers broken in ${count} place(s)")
endif()
