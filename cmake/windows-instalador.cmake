# TovixSetup.exe, the per-user installer, built with NSIS around Tovix.exe.
find_program(MAKENSIS makensis REQUIRED)
set(TOVIX_INSTALADOR ${CMAKE_BINARY_DIR}/TovixSetup.exe)
add_custom_command(
  OUTPUT ${TOVIX_INSTALADOR}
  COMMAND ${MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DEXE=$<TARGET_FILE:Tovix>
          -DICONO=${CMAKE_SOURCE_DIR}/resources/tovix.ico -DSALIDA=${TOVIX_INSTALADOR}
          ${CMAKE_SOURCE_DIR}/instalador/tovix.nsi
  DEPENDS Tovix ${CMAKE_SOURCE_DIR}/instalador/tovix.nsi ${CMAKE_SOURCE_DIR}/resources/tovix.ico
  COMMENT "Building TovixSetup.exe")
add_custom_target(instalador ALL DEPENDS ${TOVIX_INSTALADOR})
