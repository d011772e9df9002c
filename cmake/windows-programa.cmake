# tovix-ayudante.exe: checks of the Windows-only core pieces that need a
# Windows user profile (the token vault), run under Wine by
# scripts/probar.d/50-wine-programa. Built beside Tovix.exe, never shipped.
add_executable(tovix-ayudante ${CMAKE_SOURCE_DIR}/tests/windows/wine/ayudante_win.cpp)
tovix_municode(tovix-ayudante)
target_link_libraries(tovix-ayudante PRIVATE tovix_core -static -static-libgcc -static-libstdc++)
