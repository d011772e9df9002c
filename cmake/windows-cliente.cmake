# Service client: the carried root certificates.
include(${CMAKE_SOURCE_DIR}/cmake/cliente-raices.cmake)
