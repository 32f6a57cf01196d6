# What a configuration lacks is named by the Debian packages that bring it,
# as packaging/debian-packages (the one list) gives them.
set(QEL_PACKAGE_LIST ${CMAKE_CURRENT_LIST_DIR}/../packaging/debian-packages)

# qel_debian_packages(<set> <variable>): the packages of one set of the list,
# with the sets it names.
function(qel_debian_packages set variable)
  file(STRINGS ${QEL_PACKAGE_LIST} lines REGEX "^${set}:")
  if(NOT lines)
    message(FATAL_ERROR "no set \"${set}\" in ${QEL_PACKAGE_LIST}")
  endif()
  string(REGEX REPLACE "^${set}:" "" items "${lines}")
  string(REGEX REPLACE "#.*" "" items "${items}")
  separate_arguments(items UNIX_COMMAND "${items}")
  set(packages)
  foreach(item IN LISTS items)
    if(item MATCHES "^@(.*)")
      qel_debian_packages(${CMAKE_MATCH_1} included)
      list(APPEND packages ${included})
    else()
      list(APPEND packages ${item})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES packages)
  set(${variable} ${packages} PARENT_SCOPE)
endfunction()

# qel_install_hint(<variable> <package>...): the line that installs them.
function(qel_install_hint variable)
  list(JOIN ARGN " " packages)
  set(${variable} "apt-get install ${packages}" PARENT_SCOPE)
endfunction()

# qel_missing(<what> <package>...): ends the configuration with what is
# missing and the packages to install.
function(qel_missing what)
  qel_install_hint(hint ${ARGN})
  message(FATAL_ERROR "${what} not found. On Debian, as root: ${hint}\n"
                      "(./demo and ./test install what they need: packaging/need)")
endfunction()
