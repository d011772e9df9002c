# The stand-in Cloud Files platform for running the program under Wine:
# cldapi.dll, tovix-cf.exe (acts as Explorer) and the stand-in's own test
# program. Built into pruebas/, away from Tovix.exe; never shipped.
set(TOVIX_CF_DIR ${CMAKE_SOURCE_DIR}/tests/wine/cldapi)
set(TOVIX_CF_SALIDA ${CMAKE_BINARY_DIR}/pruebas)

add_library(tovix_cf_comun STATIC
  ${TOVIX_CF_DIR}/almacen.cpp ${TOVIX_CF_DIR}/rutas.cpp ${TOVIX_CF_DIR}/tuberia.cpp)
target_include_directories(tovix_cf_comun PUBLIC ${TOVIX_CF_DIR})
target_compile_options(tovix_cf_comun PRIVATE ${TOVIX_WARNINGS})

add_library(cldapi_sustituto SHARED ${TOVIX_CF_DIR}/cldapi.cpp ${TOVIX_CF_DIR}/cldapi.def)
set_target_properties(cldapi_sustituto PROPERTIES
  OUTPUT_NAME cldapi PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${TOVIX_CF_SALIDA})
target_compile_options(cldapi_sustituto PRIVATE ${TOVIX_WARNINGS})
target_link_libraries(cldapi_sustituto PRIVATE tovix_cf_comun -static -static-libgcc -static-libstdc++)

add_executable(tovix-cf ${TOVIX_CF_DIR}/tovix_cf.cpp)
set_target_properties(tovix-cf PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TOVIX_CF_SALIDA})
tovix_municode(tovix-cf)
target_link_libraries(tovix-cf PRIVATE tovix_cf_comun bcrypt -static -static-libgcc -static-libstdc++)

# formato_programa_win.cpp holds compile-time checks that the program's own
# declarations (src/windows/cloudfiles_win.h) lay out like the stand-in's.
add_executable(prueba_cldapi_win ${TOVIX_CF_DIR}/prueba_cldapi_win.cpp ${TOVIX_CF_DIR}/formato_programa_win.cpp)
target_include_directories(prueba_cldapi_win PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_include_directories(prueba_cldapi_win SYSTEM PRIVATE ${TOVIX_HEADERS_EXTRA})
set_target_properties(prueba_cldapi_win PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TOVIX_CF_SALIDA})
tovix_municode(prueba_cldapi_win)
target_link_libraries(prueba_cldapi_win PRIVATE tovix_cf_comun -static -static-libgcc -static-libstdc++)
