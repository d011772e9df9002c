# Authenticode signing of Tovix.exe and both installers (scripts/firmar).
# Unset, the build is unsigned and says so in one line.
set(TOVIX_FIRMA_CERTIFICADO "" CACHE FILEPATH
    "PEM code-signing certificate followed by its intermediate CAs; empty: unsigned build")
set(TOVIX_FIRMA_CLAVE "" CACHE FILEPATH "PEM private key of that certificate (password, if any: TOVIX_FIRMA_CONTRASENA)")
set(TOVIX_FIRMA_SELLO "" CACHE STRING "Time-stamp server address (RFC 3161); empty: no time stamp")

# TOVIX_FIRMAR: the signing command without its file, empty when unsigned.
set(TOVIX_FIRMAR "")
if(TOVIX_FIRMA_CERTIFICADO AND TOVIX_FIRMA_CLAVE)
  find_program(OSSLSIGNCODE osslsigncode REQUIRED)
  set(TOVIX_FIRMAR ${CMAKE_SOURCE_DIR}/scripts/firmar ${TOVIX_FIRMA_CERTIFICADO} ${TOVIX_FIRMA_CLAVE}
                   ${TOVIX_FIRMA_SELLO})
  message(STATUS "Signing Tovix.exe and the installers with ${TOVIX_FIRMA_CERTIFICADO}")
  # A new certificate or key relinks, so the program is signed again.
  set_property(TARGET Tovix APPEND PROPERTY LINK_DEPENDS ${TOVIX_FIRMA_CERTIFICADO} ${TOVIX_FIRMA_CLAVE})
  add_custom_command(TARGET Tovix POST_BUILD COMMAND ${TOVIX_FIRMAR} $<TARGET_FILE:Tovix> VERBATIM)
elseif(TOVIX_FIRMA_CERTIFICADO OR TOVIX_FIRMA_CLAVE)
  message(FATAL_ERROR "Signing needs both TOVIX_FIRMA_CERTIFICADO and TOVIX_FIRMA_CLAVE")
else()
  message(NOTICE "Tovix.exe and the installers are unsigned (set TOVIX_FIRMA_CERTIFICADO and TOVIX_FIRMA_CLAVE to sign)")
endif()
