// Writing a file so that a failure never loses the old one: the data goes to
// a temporary file in the same folder, is flushed to disk, and is renamed
// over the target only when complete. On any failure the temporary file is
// removed, the target is left exactly as it was, and the error travels on.
#pragma once

#include <functional>
#include <string>

class TStream;

enum class TSaveTarget {
    CreateOrReplace,  // the file may or may not exist
    ExistingOnly,     // the file must already exist (EFOpenError otherwise)
};

void SaveFileAtomically(const std::string& fileName, const std::function<void(TStream&)>& write,
                        TSaveTarget target = TSaveTarget::CreateOrReplace);
