# The two installers around Tovix.exe, both with the project's version:
# TovixSetup.exe (NSIS, per user) and Tovix.msi (wixl, per machine). Each is
# signed when the build signs (windows-firma.cmake, included before this).
find_program(MAKENSIS makensis REQUIRED)
find_program(WIXL wixl REQUIRED)
find_program(MSIBUILD msibuild REQUIRED)

set(TOVIX_INSTALADOR ${CMAKE_BINARY_DIR}/TovixSetup.exe)
set(firma_nsis "")
set(firma_setup "")
if(TOVIX_FIRMAR)
  # The uninstaller, which NSIS writes at install time, is signed too.
  list(JOIN TOVIX_FIRMAR " " firmar_texto)
  set(firma_nsis "-DFIRMAR=${firmar_texto}")
  set(firma_setup COMMAND ${TOVIX_FIRMAR} ${TOVIX_INSTALADOR})
endif()
add_custom_command(
  OUTPUT ${TOVIX_INSTALADOR}
  COMMAND ${MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DEXE=$<TARGET_FILE:Tovix>
          -DICONO=${CMAKE_SOURCE_DIR}/resources/tovix.ico -DSALIDA=${TOVIX_INSTALADOR} ${firma_nsis}
          ${CMAKE_SOURCE_DIR}/instalador/tovix.nsi
  ${firma_setup}
  DEPENDS Tovix ${CMAKE_SOURCE_DIR}/instalador/tovix.nsi ${CMAKE_SOURCE_DIR}/resources/tovix.ico
  COMMENT "Building TovixSetup.exe"
  VERBATIM)

# wixl takes relative source paths only: it runs in the build folder.
set(TOVIX_MSI ${CMAKE_BINARY_DIR}/Tovix.msi)
file(RELATIVE_PATH icono_msi ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR}/resources/tovix.ico)
set(firma_msi "")
if(TOVIX_FIRMAR)
  set(firma_msi COMMAND ${TOVIX_FIRMAR} ${TOVIX_MSI})
endif()
add_custom_command(
  OUTPUT ${TOVIX_MSI}
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/hacer-msi ${PROJECT_VERSION} Tovix.exe ${icono_msi} ${TOVIX_MSI}
  ${firma_msi}
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  DEPENDS Tovix ${CMAKE_SOURCE_DIR}/instalador/tovix.wxs ${CMAKE_SOURCE_DIR}/scripts/hacer-msi
          ${CMAKE_SOURCE_DIR}/resources/tovix.ico
  COMMENT "Building Tovix.msi"
  VERBATIM)
add_custom_target(instalador ALL DEPENDS ${TOVIX_INSTALADOR} ${TOVIX_MSI})
