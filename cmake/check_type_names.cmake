# Refuses two types of one name among the headers of src/: every layer's types live in the one
# namespace kelvra, so two definitions of one name in one program break the one-definition rule
# without a word from the compiler or the linker, and whichever inline member the linker keeps
# then runs on the other type's objects.
#   cmake -DSOURCE_DIR=<repo>/src [-DSTAMP=<file to touch on success>] -P check_type_names.cmake
file(GLOB_RECURSE headers RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h")
list(SORT headers)
set(failed FALSE)
foreach(header IN LISTS headers)
  # Definitions start in the first column; a declaration ends with ";" on its own line.
  file(STRINGS "${SOURCE_DIR}/${header}" lines
       REGEX "^(struct|class|enum class|enum|union) [A-Za-z_][A-Za-z0-9_]*")
  foreach(line IN LISTS lines)
    if(line MATCHES ";[ \t]*$")
      continue()
    endif()
    string(REGEX REPLACE "^(struct|class|enum class|enum|union) ([A-Za-z_][A-Za-z0-9_]*).*" "\\2"
                         name "${line}")
    if(DEFINED "type_${name}" AND NOT "${type_${name}}" STREQUAL "${header}")
      message(SEND_ERROR "type ${name} is defined in ${type_${name}} and in ${header}")
      set(failed TRUE)
    else()
      set("type_${name}" "${header}")
    endif()
  endforeach()
endforeach()
if(failed)
  message(FATAL_ERROR "two types of one name: give one of each pair another name")
endif()
if(DEFINED STAMP)
  file(TOUCH "${STAMP}")
endif()
