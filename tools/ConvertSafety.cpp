/*
 * Identifies files by device and inode and decides which conversions of a run may go ahead.
 * ApplyOutputRules first indexes the inputs, then walks the candidates in order, checking each
 * output against those inputs and against the outputs already accepted. Existing files are matched
 * by identity, outputs within the run by their normalized path, since a file not yet written has
 * no inode.
 */
#include "tools/ConvertSafety.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "tools/ConvertQuote.h"

namespace fs = std::filesystem;

std::optional<TFileId> FileIdOf(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return TFileId{st.st_dev, st.st_ino};
}

std::optional<TFileId> FileIdOfDescriptor(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return TFileId{st.st_dev, st.st_ino};
}

std::vector<TChecked> ApplyOutputRules(const std::vector<TCandidate>& candidates)
{
    // The first name each input file was given by.
    std::map<TFileId, const std::string*> inputs;
    // emplace keeps the first name when an input comes twice. Both maps hold pointers into
    // candidates, not copies of the names.
    for (const TCandidate& c : candidates) inputs.emplace(c.inputId, &c.input);

    struct TTaken {
        TFileId id;
        const std::string* input;
    };
    std::map<fs::path, TTaken> outputs;  // by the output's normal form
    std::vector<TChecked> verdicts(candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i) {
        const TCandidate& c = candidates[i];
        TChecked& v = verdicts[i];
        std::error_code ec;
        // Works on the text of the path, so the output need not exist yet: out/../x.png and x.png
        // share a key.
        const fs::path key = fs::absolute(c.output, ec).lexically_normal();
        const auto taken = outputs.find(key);
        if (taken != outputs.end() && taken->second.id == c.inputId) {
            v.verdict = TVerdict::Repeated;
            continue;
        }
        if (c.outputId) {
            if (auto in = inputs.find(*c.outputId); in != inputs.end()) {
                v.verdict = TVerdict::Refused;
                if (in->first == c.inputId)
                    v.reason = "not converted: the output " + QuoteName(c.output) + " is the same file";
                else
                    v.reason = "not converted: the output " + QuoteName(c.output) + " is the input " +
                               QuoteName(*in->second) + ", which is never written over";
                continue;
            }
        }
        if (taken != outputs.end()) {
            v.verdict = TVerdict::Refused;
            v.reason = "not converted: " + QuoteName(*taken->second.input) + " is converted to the same file " +
                       QuoteName(c.output);
            continue;
        }
        // Only an accepted conversion claims its output; a refused one leaves the name free for a
        // later candidate.
        outputs.emplace(key, TTaken{c.inputId, &c.input});
    }
    return verdicts;
}
