// One picture: converting it from one file to another, and its properties.
#pragma once

#include <atomic>
#include <string>

#include "platform/SafeSave.h"
#include "tools/ConvertArgs.h"

// Thrown out of a conversion that Stop asked to give up; what it wrote so
// far is gone. Not an Exception: no reader or writer may take it for one.
struct TConversionAbandoned {};

// Reads Input and writes Output in the format its extension names, safely
// (see SaveFileAtomically). A set Stop abandons the conversion at the next
// file write or between reading and writing. Errors are exceptions. Where
// the input is an animated PNG, only its still image is written, and Note
// (if given) receives a line that says so.
void ConvertFile(const std::string& input, const std::string& output, const TConvertOptions& options,
                 TSaveTarget target = TSaveTarget::CreateOrReplace, const std::atomic<bool>* stop = nullptr,
                 std::string* note = nullptr);

// Prints the picture's properties to standard output.
void PrintInfo(const std::string& input);

// The extension after the last dot of the file name, without it.
std::string ExtensionOf(const std::string& fileName);

// One line for standard error, whatever the message holds.
std::string OneLine(const std::string& message);
