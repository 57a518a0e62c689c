#include "viewer/Main.h"

int main(int argc, char** argv) { return LumetMain(argc, argv); }
