// The loader's notifications (process and thread attach and detach).  The
// library holds no state, so there is nothing to set up or release: every
// notification is answered with success and nothing else is done.
//
// Compiled for Windows only; the runtime's DLL start-up code calls it.  It is
// not in the export list.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
