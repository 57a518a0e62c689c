// lumet-bench [SECTION...] [--] [FILE|FOLDER...]
// Sections: decode, encode, draw, open (all by default). Prints per-file tables and
// one closing line of ratios per section.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

#include "bench/Bench.h"

// Runs the benchmark sections held in one shared list and merges their results into the exit code.
// main splits the arguments into section names and inputs, then hands the same inputs to each
// chosen section; CollectPngFiles turns such inputs into a sorted list of files. The list must be
// filled before main reads its arguments, since a name not yet in it is taken for an input.
std::vector<BenchSection>& BenchSections()
{
    static std::vector<BenchSection> sections;
    return sections;
}

std::vector<std::string> DefaultBenchInputs()
{
    std::vector<std::string> out;
    for (const char* p : {LUMET_TESTDATA "/pngsuite", "/usr/share/backgrounds/mate"})
        if (std::filesystem::exists(p)) out.emplace_back(p);
    return out;
}

std::vector<std::string> CollectPngFiles(const std::vector<std::string>& inputs)
{
    std::vector<std::string> files;
    for (const auto& in : inputs) {
        std::filesystem::path p(in);
        if (std::filesystem::is_directory(p)) {
            for (auto& e : std::filesystem::recursive_directory_iterator(p)) {
                auto ext = e.path().extension().string();
                std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
                if (e.is_regular_file() && ext == ".png") files.push_back(e.path().string());
            }
        } else if (std::filesystem::exists(p)) {
            // A file named directly is kept whatever its extension; a path that does not exist is
            // dropped without a message.
            files.push_back(p.string());
        }
    }
    // Folder iteration has no fixed order, so sorting keeps runs comparable. A file reached
    // through two inputs stays in twice.
    std::sort(files.begin(), files.end());
    return files;
}

int main(int argc, char** argv)
{
    std::set<std::string> wanted;
    std::vector<std::string> args;
    bool filesOnly = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") { filesOnly = true; continue; }
        if (a == "--help" || a == "-h") {
            std::printf("usage: lumet-bench [decode|encode|draw|open ...] [--] [FILE|FOLDER ...]\n");
            return 0;
        }
        bool isSection = false;
        if (!filesOnly)
            for (auto& s : BenchSections())
                if (s.Name == a) isSection = true;
        // "decode a.png" selects decode and passes on a.png, while "-- decode" passes on decode as
        // an input.
        if (isSection) wanted.insert(a); else args.push_back(a);
    }
    int rc = 0;
    for (auto& s : BenchSections())
        if (wanted.empty() || wanted.count(s.Name)) rc |= s.Run(args);
    return rc;
}
