# The stand-in Windows Runtime classes for running the program under Wine
# (sync-root registration, StorageFolder, CryptographicBuffer, network
# information): tovix-winrt.dll, built into pruebas/; never shipped.
set(TOVIX_WRT_DIR ${CMAKE_SOURCE_DIR}/tests/wine/winrt)
add_library(winrt_sustituto SHARED
  ${TOVIX_WRT_DIR}/dll.cpp ${TOVIX_WRT_DIR}/registro.cpp ${TOVIX_WRT_DIR}/carpeta.cpp
  ${TOVIX_WRT_DIR}/cripto.cpp ${TOVIX_WRT_DIR}/raiz.cpp ${TOVIX_WRT_DIR}/red.cpp
  ${TOVIX_WRT_DIR}/tovix-winrt.def)
set_target_properties(winrt_sustituto PROPERTIES
  OUTPUT_NAME tovix-winrt PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/pruebas)
target_include_directories(winrt_sustituto PRIVATE ${CMAKE_SOURCE_DIR}/tests/wine/cldapi)
target_compile_options(winrt_sustituto PRIVATE ${TOVIX_WARNINGS})
target_link_libraries(winrt_sustituto PRIVATE runtimeobject ole32 advapi32 -static -static-libgcc -static-libstdc++)

# The stand-ins' own test program (scripts/probar.d/75-wine-panel runs it).
add_executable(prueba_winrt_win ${TOVIX_WRT_DIR}/prueba_winrt_win.cpp)
set_target_properties(prueba_winrt_win PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/pruebas)
tovix_municode(prueba_winrt_win)
target_link_libraries(prueba_winrt_win PRIVATE runtimeobject ole32 advapi32 -static -static-libgcc -static-libstdc++)
