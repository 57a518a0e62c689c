#include "viewer/Main.h"

// Read by LeakSanitizer in sanitizer builds: the session-bus connection that
// Qt's accessibility support opens is kept by libdbus until exit, which is
// not a leak of this program's.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

int main(int argc, char** argv) { return LumetMain(argc, argv); }
