// A global whose constructor runs before main: what the module must never
// contain.
#include <windows.h>

struct StartTime {
  StartTime() : ticks(GetTickCount()) {}
  DWORD ticks;
};

StartTime g_startTime;

int main() { return g_startTime.ticks == 0 ? 1 : 0; }
