// Entry point of Tovix.exe.
#include <windows.h>

#include "windows/proceso.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return tovix::principal(); }
