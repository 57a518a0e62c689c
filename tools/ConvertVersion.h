// --version: the program's name and the project's version, one line.
#pragma once

void PrintVersion();
