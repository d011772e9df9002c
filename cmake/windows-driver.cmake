# tovix-driver.exe: a small console program that drives the program's
# windows from the Wine scenario scripts. Built beside Tovix.exe, never shipped.
add_executable(tovix-driver ${CMAKE_SOURCE_DIR}/tests/wine/driver_win.cpp)
target_compile_options(tovix-driver PRIVATE ${TOVIX_WARNINGS} -municode)
target_link_options(tovix-driver PRIVATE -municode)
target_link_libraries(tovix-driver PRIVATE user32 advapi32 -static -static-libgcc -static-libstdc++)

# tovix-ventanas-prueba.exe: the tray and the Run value outside a session.
add_executable(tovix-ventanas-prueba ${CMAKE_SOURCE_DIR}/tests/wine/ventanas_prueba_win.cpp)
target_compile_options(tovix-ventanas-prueba PRIVATE ${TOVIX_WARNINGS} -municode)
target_link_options(tovix-ventanas-prueba PRIVATE -municode)
get_target_property(TOVIX_LIBRERIAS_EXE Tovix LINK_LIBRARIES)
target_link_libraries(tovix-ventanas-prueba PRIVATE ${TOVIX_LIBRERIAS_EXE})
