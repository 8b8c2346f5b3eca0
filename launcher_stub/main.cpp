/*
 * Runs launcher_main on the real Windows calls and returns its exit code.
 */
#include "launcher.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR arguments, int)
{
    return launcher_main(windows_platform(), arguments);
}
