# tovix-driver.exe: a small console program that drives the program's
# windows from the Wine scenario scripts. Built beside Tovix.exe, never shipped.
add_executable(tovix-driver ${CMAKE_SOURCE_DIR}/tests/wine/driver_win.cpp)
tovix_municode(tovix-driver)
target_link_libraries(tovix-driver PRIVATE user32 advapi32 -static -static-libgcc -static-libstdc++)

# tovix-ventanas-prueba.exe: the tray and the Run value outside a session.
add_executable(tovix-ventanas-prueba ${CMAKE_SOURCE_DIR}/tests/wine/ventanas_prueba_win.cpp)
tovix_municode(tovix-ventanas-prueba)
get_target_property(TOVIX_LIBRERIAS_EXE Tovix LINK_LIBRARIES)
target_link_libraries(tovix-ventanas-prueba PRIVATE ${TOVIX_LIBRERIAS_EXE})
