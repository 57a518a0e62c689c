// TGraphic: the default assignment rules, change notification and file
// reading and writing shared by every graphic.
#include "platform/Graphic.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "platform/Exceptions.h"
#include "platform/SafeSave.h"
#include "platform/Stream.h"

namespace {

// Assignment is settled by the source: Assign hands over to its AssignTo, and the default AssignTo
// throws an EConvertError naming both classes. Changed marks the graphic modified before it calls
// OnChange, so a handler already sees the new state. The file methods supply a stream and leave
// the format to LoadFromStream and SaveToStream.
std::string ClassNameOf(const TGraphic* graphic)
{
    if (!graphic) return "nil";
    const char* mangled = typeid(*graphic).name();
    int status = 0;
    // __cxa_demangle returns malloc memory, hence std::free as the deleter; if it fails, the
    // mangled name is used.
    std::unique_ptr<char, void (*)(void*)> plain(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    std::string name = status == 0 && plain ? std::string(plain.get()) : std::string(mangled);
    // The class's own name, as the user knows it, without its namespaces.
    size_t colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

[[noreturn]] void AssignError(const TGraphic* source, const TGraphic* dest)
{
    throw EConvertError("Cannot assign a " + ClassNameOf(source) + " to a " + ClassNameOf(dest));
}

} // namespace

void TGraphic::Assign(TGraphic* source)
{
    // Refused before the call through source; the message then calls it nil.
    if (!source) AssignError(nullptr, this);
    source->AssignTo(this);
}

void TGraphic::AssignTo(TGraphic* dest) { AssignError(this, dest); }

void TGraphic::Changed()
{
    Modified = true;
    if (OnChange) OnChange(this);
}

bool TGraphic::Equals(TGraphic* graphic) { return graphic == this; }

void TGraphic::SetTransparent(bool value)
{
    // Setting the same value again neither marks the graphic modified nor notifies.
    if (value == FTransparent) return;
    FTransparent = value;
    Changed();
}

void TGraphic::LoadFromFile(const std::string& fileName)
{
    TFileStream stream(fileName, fmOpenRead);
    LoadFromStream(stream);
}

void TGraphic::SaveToFile(const std::string& fileName)
{
    SaveFileAtomically(fileName, [this](TStream& stream) { SaveToStream(stream); });
}
