#include "module/saved_path.h"

void SavedPathValueName(const char* path, char* name) {
  usize n = 0;
  for (; path[n] && n < kPathCapacity - 1; n++) {
    char c = path[n];
    name[n] = c == ':' || c == '\\' || c == '/' ? '%' : c;
  }
  name[n] = 0;
}
