# The root certificates the client carries: the build machine's CA bundle,
# built into the program as bytes (both builds verify servers against it).
set(TOVIX_RAICES /etc/ssl/certs/ca-certificates.crt CACHE FILEPATH "PEM bundle of trusted root certificates built into the client")
if(NOT EXISTS ${TOVIX_RAICES})
  message(FATAL_ERROR "No root certificate bundle at ${TOVIX_RAICES} (install ca-certificates)")
endif()
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/generado/raices_incrustadas.inc
  COMMAND ${CMAKE_COMMAND} -DENTRADA=${TOVIX_RAICES} -DSALIDA=${CMAKE_BINARY_DIR}/generado/raices_incrustadas.inc
          -P ${CMAKE_SOURCE_DIR}/cmake/incrustar.cmake
  DEPENDS ${TOVIX_RAICES} ${CMAKE_SOURCE_DIR}/cmake/incrustar.cmake)
add_custom_target(tovix_raices DEPENDS ${CMAKE_BINARY_DIR}/generado/raices_incrustadas.inc)
add_dependencies(tovix_core tovix_raices)
