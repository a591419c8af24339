# Every word ARCHITECTURE.md writes in backticks exists in the tree: a path
# (it holds a "/" or ends in a file suffix) as a file or folder, from the
# root or, shortened, as the end of a path of the tree; any other name as an
# identifier of the sources, each of its identifier parts found whole. A
# trailing "*" or "…" stands for any identifier ending. A span holding
# spaces (a command line) has each of its words checked the same way.
# -DDOC= checks another page, against ROOT's tree.
if(NOT DEFINED DOC)
  set(DOC ${ROOT}/ARCHITECTURE.md)
endif()

file(GLOB_RECURSE tree RELATIVE ${ROOT} LIST_DIRECTORIES true
     ${ROOT}/machine/* ${ROOT}/bridge/* ${ROOT}/server/* ${ROOT}/server-core/*
     ${ROOT}/protocol/* ${ROOT}/map/* ${ROOT}/qzsv/* ${ROOT}/tests/* ${ROOT}/bench/*
     ${ROOT}/tools/* ${ROOT}/cmake/* ${ROOT}/maps/* ${ROOT}/.ci/*)
list(FILTER tree EXCLUDE REGEX "^tests/fixtures/(session|fuzz)/")
file(GLOB top RELATIVE ${ROOT} LIST_DIRECTORIES true ${ROOT}/*)
list(APPEND tree ${top})
# Every path of the tree between newlines, so that a path or its end is
# found with one search.
list(JOIN tree "\n" paths)
set(paths "\n${paths}\n")

set(text "")
foreach(rel ${tree})
  if(rel MATCHES "\\.(cpp|hpp|h|c|cmake|in|map|txt)$" AND NOT IS_DIRECTORY ${ROOT}/${rel}
     AND NOT rel MATCHES "^tests/fixtures/")
    file(READ ${ROOT}/${rel} body)
    string(APPEND text "${body}\n")
  endif()
endforeach()
# Identifier characters kept, everything else one separator, so that a name
# is found whole as "|name|".
string(REGEX REPLACE "[^A-Za-z0-9_]+" "|" words "|${text}|")

file(READ ${DOC} doc)
string(REGEX MATCHALL "`[^`\n]+`" spans "${doc}")
list(REMOVE_DUPLICATES spans)
set(missing "")
foreach(span ${spans})
  string(REGEX REPLACE "^`|`$" "" inner "${span}")
  string(REGEX REPLACE "[ \t]+" ";" tokens "${inner}")
  foreach(token ${tokens})
    if(token MATCHES "/" OR token MATCHES "\\.(cpp|hpp|h|c|cmake|md|txt|map|in)$")
      # A path: from the root, or the end of one.
      string(REGEX REPLACE "/$" "" path "${token}")
      if(path MATCHES "^-")
        string(REGEX REPLACE "^-[A-Za-z_]+=" "" path "${path}")
      endif()
      if(path STREQUAL "" OR path STREQUAL ".")
        continue()
      endif()
      if(EXISTS ${ROOT}/${path})
        continue()
      endif()
      string(FIND "${paths}" "/${path}\n" at)
      if(at EQUAL -1)
        list(APPEND missing "${token} (in ${span})")
      endif()
      continue()
    endif()
    string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*(\\*|…)?" names "${token}")
    foreach(name ${names})
      if(name MATCHES "^(.*)(\\*|…)$")
        set(stem "|${CMAKE_MATCH_1}")
      else()
        set(stem "|${name}|")
      endif()
      string(FIND "${words}" "${stem}" at)
      if(at EQUAL -1)
        list(APPEND missing "${name} (in ${span})")
      endif()
    endforeach()
  endforeach()
endforeach()
if(missing)
  get_filename_component(page ${DOC} NAME)
  foreach(line ${missing})
    message(NOTICE "${page} names what the tree does not hold: ${line}")
  endforeach()
  list(LENGTH missing count)
  message(FATAL_ERROR "${count} backticked name(s) of ${DOC} not found")
endif()
