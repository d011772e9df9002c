# tovix-ayudante.exe: checks of the Windows-only core pieces that need a
# Windows user profile (the token vault), run under Wine by
# scripts/probar.d/50-wine-programa. Built beside Tovix.exe, never shipped.
add_executable(tovix-ayudante ${CMAKE_SOURCE_DIR}/tests/windows/wine/ayudante_win.cpp)
target_compile_options(tovix-ayudante PRIVATE ${TOVIX_WARNINGS} -municode)
target_link_options(tovix-ayudante PRIVATE -municode)
target_link_libraries(tovix-ayudante PRIVATE tovix_core
  winhttp crypt32 ole32 oleaut32 runtimeobject shell32 user32 gdi32 comctl32 advapi32 shlwapi
  -static -static-libgcc -static-libstdc++)
