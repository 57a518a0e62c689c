/*
 * Splits an animated PNG into one PNG per composed frame and a text list of their delays.
 * RunFrames reads the input and turns failures into a reported error and status 1. WriteFrames
 * loads the picture, settles and checks all the output names, and only then makes the folder and
 * saves; the list goes last, after the frames it names.
 */
#include "tools/ConvertFrames.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/SafeSave.h"
#include "platform/Stream.h"
#include "png/PNGAnimation.h"
#include "png/PNGCompose.h"
#include "png/VxPNG.h"
#include "tools/ConvertFile.h"
#include "tools/ConvertReport.h"
#include "tools/ConvertSafety.h"

namespace fs = std::filesystem;

namespace {

// Index counts from 0, names from 1: 0 gives 0001.png. Four digits are a minimum, so index 9999
// gives 10000.png, which no longer sorts after 9999.png as text.
std::string FrameName(int32_t Index)
{
    char name[32];
    std::snprintf(name, sizeof name, "%04d.png", int(Index + 1));
    return name;
}

void WriteFrames(const TInputFile& Input, const std::string& OutDir, bool Force, TReporter& Reporter)
{
    TLoadedPicture loaded = LoadPicture(Input);
    ZIDURirizeRIV& still = *loaded.image;
    auto* png = dynamic_cast<TVxPNG*>(&still);
    std::shared_ptr<const TPNGAnimation> animation = png ? png->FAnimation : nullptr;
    if (png && !png->FAnimationRefusal.empty())
        Reporter.Warning(Input.name, "animation dropped (" + png->FAnimationRefusal +
                                         "); the still image is the only frame");
    const int32_t frames = animation ? animation->FrameCount() : 1;

    // Every name is checked before anything is written.
    std::error_code ec;
    if (fs::exists(OutDir, ec) && !fs::is_directory(OutDir, ec)) throw EFileFailure(OutDir, "not a folder");
    std::vector<std::string> outputs;
    for (int32_t i = 0; i < frames; ++i) outputs.push_back((fs::path(OutDir) / FrameName(i)).string());
    outputs.push_back((fs::path(OutDir) / "frames.txt").string());
    const std::optional<TFileId> inputId = FileIdOf(Input.name);
    // A path without an id counts as free. Files are compared by id, not by spelling, and the
    // input test comes before the Force test, so --force cannot override it.
    for (const std::string& p : outputs) {
        const std::optional<TFileId> id = FileIdOf(p);
        if (!id) continue;
        if (inputId && *id == *inputId) throw EFileFailure(p, "is the input; not written over");
        if (!Force) throw EFileFailure(p, "exists (--force replaces it)");
    }
    fs::create_directories(OutDir, ec);
    if (ec) throw EFileFailure(OutDir, "cannot make the folder: " + ec.message());

    auto save = [](TGraphic& graphic, const std::string& path) {
        SaveFileAtomically(path, [&](TStream& s) { graphic.SaveToStream(s); });
    };
    std::string list;
    if (!animation) {
        TVxPNG out;
        out.Assign(&still);
        save(out, outputs[0]);
        list = FrameName(0) + " 0\n";
    } else {
        const TPNGFrameFormat& f = animation->Format();
        // Flags of 0x10 ask for alpha, since (0x10 >> 4) & 7 is 1; 0x20 alone gives 2 and does
        // not.
        const bool alpha = f.Alpha || (f.TransFlags & 3) != 0 || ((f.TransFlags >> 4) & 7) == 1;
        TPNGComposer composer(animation);
        // One composer serves the whole loop. Next must run once per frame, before Opaque and
        // PNGCanvasImage look at the canvas, or pictures and delays fall out of step.
        for (int32_t i = 0; i < frames; ++i) {
            composer.Next();
            TVxPNG out;
            out.TakeInternalDIB(PNGCanvasImage(composer, alpha || !composer.Opaque()));
            save(out, outputs[size_t(i)]);
            list += FrameName(i) + " " + std::to_string(animation->Frame(i).DelayMs()) + "\n";
        }
    }
    SaveFileAtomically(outputs.back(), [&](TStream& s) { s.WriteBuffer(list.data(), int32_t(list.size())); });
}

} // namespace

int RunFrames(const std::string& Input, const std::string& OutDir, bool Force, TReporter& Reporter)
{
    try {
        WriteFrames(ReadInputFile(Input), OutDir, Force, Reporter);
        // EFileFailure is itself a std::exception, so its handler has to come first; otherwise a
        // failed output would be reported under the input's name.
        return 0;
    } catch (const EFileFailure& e) {
        Reporter.Error(e.File(), e.what());
    } catch (const std::bad_alloc&) {
        Reporter.Error(Input, "Out of memory");
    } catch (const std::exception& e) {
        Reporter.Error(Input, e.what());
    }
    return 1;
}
