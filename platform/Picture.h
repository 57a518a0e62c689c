// TPicture: holds one graphic and keeps the registry that maps a file
// extension (any case) and a clipboard format to a graphic class.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Graphic.h"

// A graphic class as the registry knows it: a name and a factory.
struct TGraphicClass {
    const char* Name = nullptr;
    TGraphic* (*Create)() = nullptr;
    bool operator==(const TGraphicClass& o) const { return Create == o.Create; }
};

template <class T>
TGraphicClass GraphicClassOf(const char* name)
{
    return TGraphicClass{name, []() -> TGraphic* { return new T(); }};
}

class TPicture {
public:
    TPicture();
    ~TPicture();
    TPicture(const TPicture&) = delete;
    TPicture& operator=(const TPicture&) = delete;

    // Registry (process-wide).
    static void RegisterFileFormat(const std::string& extension, const std::string& description, TGraphicClass cls);
    static void RegisterClipboardFormat(UINT format, TGraphicClass cls);
    static void UnregisterGraphicClass(TGraphicClass cls);
    // The class registered for an extension given with or without its dot;
    // an unknown extension gives a class with a null factory.
    static TGraphicClass FileFormatFor(const std::string& extension);
    static TGraphicClass ClipboardFormatFor(UINT format);
    // "PNG files (*.png)|*.png|..." style list of registered formats.
    static std::vector<std::pair<std::string, std::string>> FileFormats();

    // A graphic of the class registered for the file's extension, read from
    // the file (on any thread: nothing is held). An unknown extension
    // raises EInvalidGraphic.
    static std::unique_ptr<TGraphic> ReadGraphic(const std::string& fileName);
    // ReadGraphic, then the held graphic replaced only after a complete read.
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName);

    TGraphic* Graphic() const { return FGraphic.get(); }
    // Takes a copy through Assign of a new graphic of the same class; nullptr clears.
    void SetGraphic(TGraphic* graphic);
    // Takes ownership.
    void AdoptGraphic(std::unique_ptr<TGraphic> graphic);
    int32_t Width() const;
    int32_t Height() const;

    std::function<void(TPicture*)> OnChange;

private:
    void graphicChanged();
    std::unique_ptr<TGraphic> FGraphic;
};
