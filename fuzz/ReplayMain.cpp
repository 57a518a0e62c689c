// A plain main for the fuzz targets, so that any compiler can build them and
// CI can replay corpora and crash files: every file named, and every file
// under every folder named, is run once through LLVMFuzzerTestOneInput.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

static bool runFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", p.c_str());
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Mirror libFuzzer: the input lives in a block of exactly its size.
    auto* copy = new uint8_t[bytes.size() ? bytes.size() : 1];
    std::copy(bytes.begin(), bytes.end(), copy);
    LLVMFuzzerTestOneInput(copy, bytes.size());
    delete[] copy;
    return true;
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE_OR_FOLDER...\n", argv[0]);
        return 2;
    }
    bool verbose = std::getenv("REPLAY_VERBOSE") != nullptr;
    size_t count = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        fs::path arg(argv[i]);
        std::error_code ec;
        if (fs::is_directory(arg, ec)) {
            std::vector<fs::path> files;
            for (const auto& e : fs::recursive_directory_iterator(arg, ec))
                if (e.is_regular_file()) files.push_back(e.path());
            std::sort(files.begin(), files.end());
            for (const auto& f : files) {
                if (verbose) std::fprintf(stderr, "%s\n", f.c_str());
                ok = runFile(f) && ok;
                ++count;
            }
        } else {
            if (verbose) std::fprintf(stderr, "%s\n", arg.c_str());
            ok = runFile(arg) && ok;
            ++count;
        }
    }
    std::printf("%s: %zu inputs replayed\n", fs::path(argv[0]).filename().c_str(), count);
    return ok ? 0 : 1;
}
