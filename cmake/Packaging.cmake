# The installed layout below QEL_PREFIX and the Debian package.

# Everything lands below the prefix the daemon's defaults are made from.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "${QEL_PREFIX}" CACHE PATH "Installation prefix" FORCE)
endif()
set(QEL_SYSTEMD_UNIT_DIR "/lib/systemd/system" CACHE PATH "Where the systemd unit goes")

# The sample models, compiled by the tool users have for their own.
set(definition_file ${PROJECT_BINARY_DIR}/qel.ccd)
add_custom_command(
  OUTPUT ${definition_file}
  COMMAND qeldef compile ${PROJECT_SOURCE_DIR}/examples/models.qeldef ${definition_file}
  DEPENDS qeldef ${PROJECT_SOURCE_DIR}/examples/models.qeldef
  COMMENT "Compiling the sample projector definitions")
add_custom_target(definition_file ALL DEPENDS ${definition_file})
install(FILES ${definition_file} DESTINATION lib)

# The schema of the daemon's STATE reply, for clients that check it.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/qel-state.schema.json DESTINATION share/qel)

# A configuration edited on the board is never replaced by a new install.
set(sample_config ${PROJECT_SOURCE_DIR}/examples/qel.cfg)
install(CODE "
  set(target \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/etc/qel.cfg\")
  if(EXISTS \"\${target}\")
    message(STATUS \"Keeping: \${target}\")
  else()
    file(INSTALL \"${sample_config}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/etc\")
  endif()")

# The log's built-in place and the lens memory's folder.
install(DIRECTORY DESTINATION var/run)

configure_file(packaging/qel.service.in qel.service @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qel.service DESTINATION ${QEL_SYSTEMD_UNIT_DIR})

# The manual pages: the package puts them, compressed, where man looks;
# an install from source keeps them below the prefix.
# qel_man_page(<name> <section>) takes packaging/<name>.<section>.in.
function(qel_man_page name section)
  set(page ${PROJECT_BINARY_DIR}/man/${name}.${section})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/${name}.${section}.in ${page} @ONLY)
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND gzip -9nc ${page} > ${page}.gz
    DEPENDS ${page})
  add_custom_target(man_${name}_${section} ALL DEPENDS ${page}.gz)
  install(FILES ${page} DESTINATION share/man/man${section} COMPONENT prefix)
  install(FILES ${page}.gz DESTINATION /usr/share/man/man${section}
          COMPONENT debian EXCLUDE_FROM_ALL)
endfunction()
qel_man_page(qel 8)
qel_man_page(qel.cfg 5)
qel_man_page(qel-commands 7)
qel_man_page(qelctl 1)
qel_man_page(qeldef 1)
qel_man_page(qel-sim 1)

# The package makes each program callable by name: a link in /usr/bin (or
# /usr/sbin for the daemon) to the program below the prefix.
# qel_path_link(<program> <bin|sbin>)
function(qel_path_link program dir)
  set(link ${PROJECT_BINARY_DIR}/path-links/${dir}/${program})
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/path-links/${dir})
  file(CREATE_LINK ${QEL_PREFIX}/bin/${program} ${link} SYMBOLIC)
  install(FILES ${link} DESTINATION /usr/${dir} COMPONENT debian EXCLUDE_FROM_ALL)
endfunction()
qel_path_link(qel sbin)
qel_path_link(qelctl bin)
qel_path_link(qeldef bin)
qel_path_link(qel-sim bin)

# qel-web, the control panel: a sample configuration kept when edited, the
# folder of its slot labels, its unit (installed, not enabled), its man page
# and its link on the PATH.
if(TARGET qel-web)
  set(sample_web_config ${PROJECT_SOURCE_DIR}/examples/qel-web.cfg)
  install(CODE "
    set(target \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/etc/qel-web.cfg\")
    if(EXISTS \"\${target}\")
      message(STATUS \"Keeping: \${target}\")
    else()
      file(INSTALL \"${sample_web_config}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/etc\")
    endif()")
  install(DIRECTORY DESTINATION var/qel-web)
  configure_file(packaging/qel-web.service.in qel-web.service @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/qel-web.service DESTINATION ${QEL_SYSTEMD_UNIT_DIR})
  qel_man_page(qel-web 8)
  qel_path_link(qel-web bin)
endif()

# qel-mqtt, the bridge to an MQTT broker: a sample configuration kept when
# edited, its unit (installed, not enabled), its man page and its link on the
# PATH.
if(TARGET qel-mqtt)
  set(sample_mqtt_config ${PROJECT_SOURCE_DIR}/examples/qel-mqtt.cfg)
  install(CODE "
    set(target \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/etc/qel-mqtt.cfg\")
    if(EXISTS \"\${target}\")
      message(STATUS \"Keeping: \${target}\")
    else()
      file(INSTALL \"${sample_mqtt_config}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/etc\")
    endif()")
  configure_file(packaging/qel-mqtt.service.in qel-mqtt.service @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/qel-mqtt.service DESTINATION ${QEL_SYSTEMD_UNIT_DIR})
  qel_man_page(qel-mqtt 8)
  qel_path_link(qel-mqtt bin)
endif()

# Debian package: qel_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "qel developers <qel-devel@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "projector control daemon for a serial projector")
set(CPACK_PACKAGE_DESCRIPTION
    "qel receives plain-text commands in UDP datagrams and turns each into the
configured projector model's RS-232 bytes, taken from a binary projector
definition file. It counts the zoom and focus lens steps for absolute lens
positions, calibration and lens memory slots, and answers STATUS with one
line. Comes with qelctl (the client), qeldef (the definition file compiler),
qel-sim (a simulated projector on a pseudo-terminal), qel-web (the control
panel in the browser) and qel-mqtt (the projector on an MQTT broker, with
Home Assistant's discovery).")
set(CPACK_PACKAGING_INSTALL_PREFIX ${QEL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries' packages come from dpkg-shlibdeps; these are the scripts'.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, init-system-helpers (>= 1.54~)")
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
endif()

set(debian_dir ${PROJECT_BINARY_DIR}/debian)
configure_file(packaging/debian/postinst.in ${debian_dir}/postinst @ONLY)
configure_file(packaging/debian/conffiles.in ${debian_dir}/conffiles @ONLY)
configure_file(packaging/debian/prerm ${debian_dir}/prerm COPYONLY)
configure_file(packaging/debian/postrm ${debian_dir}/postrm COPYONLY)
file(CHMOD ${debian_dir}/postinst ${debian_dir}/prerm ${debian_dir}/postrm
     PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                 WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${debian_dir}/postinst ${debian_dir}/prerm ${debian_dir}/postrm ${debian_dir}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# What Debian asks of every package: the copyright, a changelog, overrides
# for the prefix below /opt.
configure_file(packaging/debian/changelog.in ${debian_dir}/changelog @ONLY)
add_custom_command(
  OUTPUT ${debian_dir}/changelog.gz
  COMMAND gzip -9nc ${debian_dir}/changelog > ${debian_dir}/changelog.gz
  DEPENDS ${debian_dir}/changelog)
add_custom_target(debian_changelog ALL DEPENDS ${debian_dir}/changelog.gz)
# Only the package carries them; a plain install leaves /usr alone.
install(FILES packaging/debian/copyright ${debian_dir}/changelog.gz
        DESTINATION /usr/share/doc/qel COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES packaging/debian/lintian-overrides
        DESTINATION /usr/share/lintian/overrides RENAME qel COMPONENT debian EXCLUDE_FROM_ALL)
# The package: everything but what an install from source alone keeps
# below the prefix (component "prefix").
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};Unspecified;/"
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};debian;/")

include(CPack)
