// The program's version information, compiled in and read by name: the
// stand-in for a version resource with one string table and a fixed file
// version, and for the calls that find a value in it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct TVersionResource {
    std::array<uint16_t, 4> FileVersion{};     // the fixed part
    std::array<uint16_t, 4> ProductVersion{};
    std::string Block;                          // string table name, e.g. "041103A4"
    uint16_t Language = 0;                      // translation entry
    uint16_t CodePage = 0;
    std::vector<std::pair<std::string, std::string>> Strings;
};

// The resource of the running program; null when it has none. The program
// installs its own at start; a test may install another or none.
const TVersionResource* ModuleVersionResource();
void SetModuleVersionResource(const TVersionResource* resource);

// Finds "\StringFileInfo\<block>\<name>" in the resource; false when the
// table or the name is missing.
bool VerQueryValue(const TVersionResource& resource, const std::string& subBlock, std::string& value);
