# What both layer checks do with one include: an include into a layer above
# the includer's is a fault unless ALLOWED names it, and the allowed ones are
# remembered so that an entry no include needs any more fails too. A macro,
# so that `bad` and `used` are the caller's.
macro(check_layer_edge from from_layer from_rank to to_layer)
  list(FIND layers ${to_layer} to_rank)
  if(to_rank GREATER ${from_rank} OR to_rank EQUAL -1)
    set(edge "${from} -> ${to}")
    list(FIND ALLOWED "${edge}" allowed_at)
    if(allowed_at EQUAL -1)
      list(APPEND bad "${from} (${from_layer}) includes ${to} (${to_layer}), a layer above it")
    else()
      list(APPEND used "${edge}")
    endif()
  endif()
endmacro()

macro(check_allowed_still_needed)
  foreach(edge ${ALLOWED})
    list(FIND used "${edge}" used_at)
    if(used_at EQUAL -1)
      list(APPEND bad "allowed upward include no longer needed: ${edge}")
    endif()
  endforeach()
endmacro()
