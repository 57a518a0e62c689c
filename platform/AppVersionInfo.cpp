/*
 * Holds a borrowed pointer to the program's version resource and finds its strings by full path,
 * matching table name and key exactly.
 */
#include "platform/AppVersionInfo.h"

namespace {
const TVersionResource* gModuleResource = nullptr;
}

const TVersionResource* ModuleVersionResource() { return gModuleResource; }

void SetModuleVersionResource(const TVersionResource* resource) { gModuleResource = resource; }

bool VerQueryValue(const TVersionResource& resource, const std::string& subBlock, std::string& value)
{
    const std::string prefix = "\\StringFileInfo\\" + resource.Block + "\\";
    // A path that ends right after the block names no string, so equal length fails too.
    if (subBlock.size() <= prefix.size() || subBlock.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string name = subBlock.substr(prefix.size());
    for (const auto& [key, text] : resource.Strings) {
        if (key == name) {
            value = text;
            return true;
        }
    }
    return false;
}
