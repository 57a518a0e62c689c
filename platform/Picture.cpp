// TPicture: the process-wide registry of graphic classes by file extension
// and clipboard format, and the holder that swaps in a graphic only after it
// has read its file completely.
#include "platform/Picture.h"

#include <algorithm>
#include <cctype>
#include <typeinfo>

#include "platform/Exceptions.h"

namespace {

// One row per extension: RegisterFileFormat removes the old row before adding a new one, so a
// lookup finds at most one match.
struct TFileFormat {
    std::string Extension;  // lower case, no dot
    std::string Description;
    TGraphicClass Class;
};

struct TClipboardFormat {
    UINT Format;
    TGraphicClass Class;
};

// Never destroyed: units register and unregister from their own static
// objects, whose turn at start and exit may come before or after ours.
std::vector<TFileFormat>& FileFormatList()
{
    static auto* list = new std::vector<TFileFormat>;
    return *list;
}

// Built on first use and left alive at exit, for the same reason as the file format list.
std::vector<TClipboardFormat>& ClipboardFormatList()
{
    static auto* list = new std::vector<TClipboardFormat>;
    return *list;
}

std::string NormalizeExtension(std::string extension)
{
    // One leading dot goes: ".PNG" and "png" both become "png", while "..png" keeps a dot and
    // becomes ".png".
    if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    // The cast to unsigned char matters: tolower is undefined for negative values, which bytes
    // above 0x7F give where char is signed.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// The extension of the file name part: "dir.v2/photo" has none.
std::string ExtensionOf(const std::string& fileName)
{
    size_t slash = fileName.find_last_of('/');
    size_t dot = fileName.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    // The case is kept here and folded later in FileFormatFor: "a/b.PNG" gives "PNG". A name that
    // ends in a dot gives an empty string, like one without a dot.
    return fileName.substr(dot + 1);
}

} // namespace

void TPicture::RegisterFileFormat(const std::string& extension, const std::string& description, TGraphicClass cls)
{
    std::string ext = NormalizeExtension(extension);
    // Checked before the list is touched, so a refused registration leaves an earlier one for that
    // extension in force.
    if (ext.empty() || !cls.Create) throw EInvalidGraphic("Cannot register a picture format without extension or class");
    auto& list = FileFormatList();
    // The latest registration for an extension wins.
    std::erase_if(list, [&](const TFileFormat& f) { return f.Extension == ext; });
    list.push_back({ext, description, cls});
}

void TPicture::RegisterClipboardFormat(UINT format, TGraphicClass cls)
{
    if (!cls.Create) throw EInvalidGraphic("Cannot register a clipboard format without class");
    auto& list = ClipboardFormatList();
    std::erase_if(list, [&](const TClipboardFormat& f) { return f.Format == format; });
    list.push_back({format, cls});
}

// Classes are compared by factory, not by name, so one call drops all the extensions and clipboard
// formats that share the factory. A registration that this class had replaced does not come back.
void TPicture::UnregisterGraphicClass(TGraphicClass cls)
{
    std::erase_if(FileFormatList(), [&](const TFileFormat& f) { return f.Class == cls; });
    std::erase_if(ClipboardFormatList(), [&](const TClipboardFormat& f) { return f.Class == cls; });
}

TGraphicClass TPicture::FileFormatFor(const std::string& extension)
{
    std::string ext = NormalizeExtension(extension);
    for (const auto& f : FileFormatList())
        if (f.Extension == ext) return f.Class;
    return {};
}

TGraphicClass TPicture::ClipboardFormatFor(UINT format)
{
    for (const auto& f : ClipboardFormatList())
        if (f.Format == format) return f.Class;
    return {};
}

std::vector<std::pair<std::string, std::string>> TPicture::FileFormats()
{
    std::vector<std::pair<std::string, std::string>> result;
    for (const auto& f : FileFormatList()) result.emplace_back(f.Extension, f.Description);
    return result;
}

TPicture::TPicture() = default;

TPicture::~TPicture()
{
    // The handler holds a pointer to this picture, so it is cut before the graphic is destroyed.
    if (FGraphic) FGraphic->OnChange = nullptr;
}

std::unique_ptr<TGraphic> TPicture::ReadGraphic(const std::string& fileName)
{
    std::string ext = ExtensionOf(fileName);
    TGraphicClass cls = FileFormatFor(ext);
    if (!cls.Create) {
        if (ext.empty()) throw EInvalidGraphic("Unknown picture file extension (no extension in \"" + fileName + "\")");
        throw EInvalidGraphic("Unknown picture file extension (." + ext + ")");
    }
    // Owned from the start, so the graphic is freed when LoadFromFile raises.
    std::unique_ptr<TGraphic> graphic(cls.Create());
    graphic->LoadFromFile(fileName);
    return graphic;
}

// The read finishes before AdoptGraphic is entered; when it raises, the held graphic stays and
// OnChange does not fire.
void TPicture::LoadFromFile(const std::string& fileName) { AdoptGraphic(ReadGraphic(fileName)); }

void TPicture::SaveToFile(const std::string& fileName)
{
    // With no graphic held, no file is written and no error is raised.
    if (FGraphic) FGraphic->SaveToFile(fileName);
}

void TPicture::SetGraphic(TGraphic* graphic)
{
    if (!graphic) {
        AdoptGraphic(nullptr);
        return;
    }
    // Setting the graphic already held changes nothing and does not fire OnChange.
    if (graphic == FGraphic.get()) return;
    // A new graphic of the same class as the one given: look it up among the
    // registered classes.
    std::unique_ptr<TGraphic> copy;
    // Finds the class by trial: makes an object of each registered class in turn until one has the
    // same dynamic type, and keeps that object as the copy. The match is exact, so an object of a
    // class derived from a registered one is not accepted as its base.
    auto tryClass = [&](const TGraphicClass& cls) {
        if (copy || !cls.Create) return;
        std::unique_ptr<TGraphic> candidate(cls.Create());
        // typeid gives the dynamic class only for an object expression; applied to the pointer it
        // would give the pointer's type.
        const TGraphic& made = *candidate;
        if (typeid(made) == typeid(*graphic)) copy = std::move(candidate);
    };
    for (const auto& f : FileFormatList()) tryClass(f.Class);
    for (const auto& f : ClipboardFormatList()) tryClass(f.Class);
    if (!copy) throw EInvalidGraphic("Cannot copy a graphic of an unregistered class");
    // Filled before it is adopted, so an Assign that raises leaves the picture as it was.
    copy->Assign(graphic);
    AdoptGraphic(std::move(copy));
}

void TPicture::AdoptGraphic(std::unique_ptr<TGraphic> graphic)
{
    // Detached before the assignment below destroys it, so that the outgoing graphic cannot notify
    // this picture any more.
    if (FGraphic) FGraphic->OnChange = nullptr;
    FGraphic = std::move(graphic);
    // Replaces a handler the graphic already had. Capturing this is sound because a TPicture
    // cannot be copied and its destructor clears the handler.
    if (FGraphic) FGraphic->OnChange = [this](TGraphic*) { graphicChanged(); };
    // Fires for nullptr too, so listeners also learn that the picture was cleared.
    graphicChanged();
}

int32_t TPicture::Width() const { return FGraphic ? FGraphic->Width() : 0; }
int32_t TPicture::Height() const { return FGraphic ? FGraphic->Height() : 0; }

void TPicture::graphicChanged()
{
    if (OnChange) OnChange(this);
}
