# Native build: Linux implementations of the platform interfaces, the
# development service, the tests and the benchmarks.
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(GTest REQUIRED)

target_link_libraries(tovix_core PUBLIC CURL::libcurl OpenSSL::SSL OpenSSL::Crypto)

# Development service (in-process for tests, standalone for manual runs).
if(EXISTS ${CMAKE_SOURCE_DIR}/servicio/CMakeLists.txt)
  add_subdirectory(servicio)
endif()

enable_testing()
include(GoogleTest)

# Shared test helpers: tests/apoyo.
file(GLOB TOVIX_APOYO CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/apoyo/*.cpp)
add_library(tovix_apoyo STATIC ${TOVIX_APOYO} ${CMAKE_SOURCE_DIR}/tests/apoyo/vacio.cpp)
target_include_directories(tovix_apoyo PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(tovix_apoyo PUBLIC tovix_core GTest::gtest GTest::gmock)
if(TARGET tovix_servicio)
  target_link_libraries(tovix_apoyo PUBLIC tovix_servicio)
endif()

# One test program per folder of tests/ (mirroring src/).
file(GLOB TOVIX_CARPETAS_PRUEBA LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/tests/*)
foreach(carpeta ${TOVIX_CARPETAS_PRUEBA})
  get_filename_component(nombre ${carpeta} NAME)
  if(NOT IS_DIRECTORY ${carpeta} OR nombre STREQUAL "apoyo" OR nombre STREQUAL "wine" OR nombre STREQUAL "matriz")
    continue()
  endif()
  file(GLOB fuentes CONFIGURE_DEPENDS ${carpeta}/*.cpp)
  if(NOT fuentes)
    continue()
  endif()
  # The ThreadSanitizer build leaves out the programs with no threads of
  # their own, and builds the simulation only when asked (too long for CI).
  if(TOVIX_TSAN AND nombre MATCHES "^(escritorio|unicode)$")
    continue()
  endif()
  add_executable(prueba_${nombre} ${fuentes})
  target_link_libraries(prueba_${nombre} PRIVATE tovix_apoyo GTest::gtest_main)
  target_compile_options(prueba_${nombre} PRIVATE ${TOVIX_WARNINGS})
  if(TOVIX_TSAN AND nombre STREQUAL "simulacion")
    set_target_properties(prueba_${nombre} PROPERTIES EXCLUDE_FROM_ALL ON)
    continue()
  endif()
  gtest_discover_tests(prueba_${nombre} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${nombre})
endforeach()

# Extra per-area targets (tests needing ICU, host programs...).
file(GLOB TOVIX_CMAKE_EXTRA CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/linux-*.cmake)
foreach(extra ${TOVIX_CMAKE_EXTRA})
  include(${extra})
endforeach()

if(TOVIX_BANCOS AND EXISTS ${CMAKE_SOURCE_DIR}/bench/CMakeLists.txt)
  add_subdirectory(bench)
endif()
