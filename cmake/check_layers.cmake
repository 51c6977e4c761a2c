# Refuses an include that points upward or sideways between the folders of src/.
#   cmake -DSOURCE_DIR=<repo>/src [-DSTAMP=<file to touch on success>] -P check_layers.cmake
# A folder may include its own headers and those of folders on a lower level. Folders on the
# same level (device, firmware, clock) know nothing of each other: what joins them lives above.
set(kelvra_levels
  base 0
  model 1
  device 2 firmware 2 clock 2
  workflow 3
  desktop 4 selfupdate 4 publish 4
  app 5)

function(level_of folder out)
  list(FIND kelvra_levels "${folder}" index)
  if(index EQUAL -1)
    set(${out} "" PARENT_SCOPE)
  else()
    math(EXPR index "${index} + 1")
    list(GET kelvra_levels ${index} level)
    set(${out} ${level} PARENT_SCOPE)
  endif()
endfunction()

function(allowed_below level out)
  set(names "")
  list(LENGTH kelvra_levels count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET kelvra_levels ${i} name)
    list(GET kelvra_levels ${j} other)
    if(other LESS level)
      list(APPEND names ${name})
    endif()
  endforeach()
  list(JOIN names ", " text)
  if(text STREQUAL "")
    set(text "nothing")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "check_layers.cmake needs -DSOURCE_DIR=<the src folder>")
endif()
file(GLOB_RECURSE sources "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")
set(problems "")
foreach(source IN LISTS sources)
  file(RELATIVE_PATH relative "${SOURCE_DIR}" "${source}")
  string(REGEX MATCH "^[^/]+" folder "${relative}")
  level_of("${folder}" level)
  if(level STREQUAL "")
    string(APPEND problems "\n  src/${relative}: the folder ${folder} has no level in cmake/check_layers.cmake")
    continue()
  endif()
  file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" included "${line}")
    if(NOT included MATCHES "/")
      continue()  # a header beside the file, or a generated one
    endif()
    string(REGEX MATCH "^[^/]+" target "${included}")
    if(target STREQUAL folder)
      continue()
    endif()
    level_of("${target}" targetLevel)
    if(targetLevel STREQUAL "" OR NOT targetLevel LESS level)
      allowed_below(${level} allowed)
      string(APPEND problems
             "\n  src/${relative} includes \"${included}\": ${folder} may use only ${allowed}")
    endif()
  endforeach()
endforeach()
if(NOT problems STREQUAL "")
  message(FATAL_ERROR "Includes against the layering:${problems}")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
