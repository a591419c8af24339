# The host reaches the machine through its C header alone: a host source that
# includes any other machine header fails this check.
file(GLOB_RECURSE sources
     ${ROOT}/protocol/* ${ROOT}/map/* ${ROOT}/server-core/* ${ROOT}/bridge/*
     ${ROOT}/server/* ${ROOT}/qzsv/*)
set(bad "")
foreach(src ${sources})
  file(STRINGS ${src} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]machine/")
  foreach(line ${lines})
    if(NOT line MATCHES "machine/bridge/include/qz_game_machine\\.h")
      list(APPEND bad "${src}: ${line}")
    endif()
  endforeach()
endforeach()
if(bad)
  list(JOIN bad "\n" text)
  message(FATAL_ERROR "host sources include machine headers:\n${text}")
endif()
