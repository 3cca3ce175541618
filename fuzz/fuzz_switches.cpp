// The module's command line: any bytes, any length, any quoting.
#include <cstdint>
#include <cstring>
#include <string>

#include "script/switches.h"
#include "ui/report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InstallReporting();
  std::string line(reinterpret_cast<const char*>(data), size);
  line = line.c_str();  // the command line ends at its first zero
  SwitchScan scan;
  ScanSwitches(line.c_str(), &scan);
  if (std::strlen(scan.switchTail) >= sizeof(scan.switchTail)) __builtin_trap();
  return 0;
}
