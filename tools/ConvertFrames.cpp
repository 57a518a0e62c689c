#include "tools/ConvertFrames.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Picture.h"
#include "platform/SafeSave.h"
#include "platform/Stream.h"
#include "png/PNGAnimation.h"
#include "png/PNGCompose.h"
#include "png/VxPNG.h"

namespace fs = std::filesystem;

namespace {

std::string FrameName(int32_t Index)
{
    char name[32];
    std::snprintf(name, sizeof name, "%04d.png", int(Index + 1));
    return name;
}

void SavePNG(TGraphic& Graphic, const fs::path& Path)
{
    SaveFileAtomically(Path.string(), [&](TStream& s) { Graphic.SaveToStream(s); });
}

} // namespace

void WriteFrames(const std::string& Input, const std::string& OutDir, bool Force, std::string& Note)
{
    TPicture picture;
    picture.LoadFromFile(Input);
    auto* still = dynamic_cast<ZIDURirizeRIV*>(picture.Graphic());
    if (!still) throw EInvalidGraphic("The picture was not read by the image core");
    auto* png = dynamic_cast<TVxPNG*>(still);
    std::shared_ptr<const TPNGAnimation> animation = png ? png->FAnimation : nullptr;
    if (png && !png->FAnimationRefusal.empty())
        Note = "the animation was dropped (" + png->FAnimationRefusal + "); the still image is the only frame";
    const int32_t frames = animation ? animation->FrameCount() : 1;

    // Every name is checked before anything is written.
    const fs::path dir(OutDir);
    std::error_code ec;
    if (fs::exists(dir, ec) && !fs::is_directory(dir, ec)) throw EFCreateError("The output folder is a file");
    std::vector<fs::path> outputs;
    for (int32_t i = 0; i < frames; ++i) outputs.push_back(dir / FrameName(i));
    outputs.push_back(dir / "frames.txt");
    for (const fs::path& p : outputs) {
        if (!fs::exists(p, ec)) continue;
        if (fs::equivalent(p, fs::path(Input), ec))
            throw EFCreateError("Refusing to write " + p.filename().string() + " over the input");
        if (!Force) throw EFCreateError(p.filename().string() + " exists in the output folder (--force replaces it)");
    }
    fs::create_directories(dir, ec);
    if (ec) throw EFCreateError("Cannot make the output folder: " + ec.message());

    std::string list;
    if (!animation) {
        TVxPNG out;
        out.Assign(still);
        SavePNG(out, outputs[0]);
        list = FrameName(0) + " 0\n";
    } else {
        const TPNGFrameFormat& f = animation->Format();
        const bool alpha = f.Alpha || (f.TransFlags & 3) != 0 || ((f.TransFlags >> 4) & 7) == 1;
        TPNGComposer composer(animation);
        for (int32_t i = 0; i < frames; ++i) {
            composer.Next();
            TVxPNG out;
            out.TakeInternalDIB(PNGCanvasImage(composer, alpha || !composer.Opaque()));
            SavePNG(out, outputs[size_t(i)]);
            list += FrameName(i) + " " + std::to_string(animation->Frame(i).DelayMs()) + "\n";
        }
    }
    SaveFileAtomically(outputs.back().string(), [&](TStream& s) { s.WriteBuffer(list.data(), int32_t(list.size())); });
}
