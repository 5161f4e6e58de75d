// The module's load-time entry. The module keeps no state of its own, so there
// is nothing to set up or tear down for a process or a thread.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
  return TRUE;
}
