# Writes the licence in Debian's machine-readable copyright format into OUTPUT, from the MIT
# licence text of LICENSE, so that the two never disagree.
#   cmake -DLICENSE=LICENSE -DOUTPUT=copyright -P debian_copyright.cmake
file(STRINGS ${LICENSE} lines)
set(copyright "")
set(terms "")
foreach(line IN LISTS lines)
  if(line MATCHES "^Copyright \\(c\\) (.*)$")
    set(copyright "${CMAKE_MATCH_1}")
  elseif(copyright AND NOT line STREQUAL "")
    string(APPEND terms " ${line}\n")
  elseif(copyright AND terms)
    string(APPEND terms " .\n")
  endif()
endforeach()
if(NOT copyright OR NOT terms)
  message(FATAL_ERROR "${LICENSE} holds no copyright line and licence terms")
endif()
file(WRITE ${OUTPUT}
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: wfconv

Files: *
Copyright: ${copyright}
License: Expat

License: Expat
${terms}")
