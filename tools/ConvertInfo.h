// --info: a picture's properties, as text blocks or one JSON object a line.
#pragma once

#include <string>
#include <vector>

class TReporter;

// Prints the properties of every file to standard output; a file that
// cannot be read is reported and the others go on. False when any failed.
bool PrintInfo(const std::vector<std::string>& files, bool json, TReporter& reporter);

// Text as a JSON string literal; bytes that are not UTF-8 become U+FFFD.
std::string JsonString(const std::string& text);
