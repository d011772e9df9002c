# The root certificates the client carries: the build machine's CA bundle,
# built into the program as bytes (both builds verify servers against it).
set(TOVIX_RAICES /etc/ssl/certs/ca-certificates.crt CACHE FILEPATH "PEM bundle of trusted root certificates built into the client")
if(NOT EXISTS ${TOVIX_RAICES})
  message(FATAL_ERROR "No root certificate bundle at ${TOVIX_RAICES} (install ca-certificates)")
endif()
tovix_incrustar(${TOVIX_RAICES} raices_incrustadas.inc tovix_raices)
