// Writing a file so that a failure never loses the old one: the data goes to
// a temporary file in the same folder, is flushed to disk, and is renamed
// over the target only when complete. On any failure the temporary file is
// removed, the target is left exactly as it was, and the error travels on.
//
// Where the file system offers unnamed temporary files (O_TMPFILE), the
// data is written to one and gets a name only once complete, so even a
// process killed outright leaves nothing behind. Elsewhere a hidden named
// file ".NAME.XXXXXX" serves; the saves in progress keep a list of these,
// which a signal handler can remove.
//
// Write protection is kept: a file the process may not write is refused as
// opening it for writing would refuse it (EFOpenError for ExistingOnly,
// EFCreateError otherwise), and where the folder takes no temporary file
// but the file may be written, the data is written into the file itself.
#pragma once

#include <functional>
#include <string>

class TStream;

enum class TSaveTarget {
    CreateOrReplace,  // the file may or may not exist
    ExistingOnly,     // the file must already exist (EFOpenError otherwise)
    NewOnly,          // the file must not exist when the data is complete (EFCreateError otherwise)
};

void SaveFileAtomically(const std::string& fileName, const std::function<void(TStream&)>& write,
                        TSaveTarget target = TSaveTarget::CreateOrReplace);

// Removes the named temporary files of the saves in progress in this
// process. Safe to call from a signal handler.
void RemoveSaveTemporaryFiles() noexcept;

// On SIGINT, SIGTERM and SIGHUP, removes those files and ends the process
// with status 128 + the signal's number. With firstSignal, the first of
// these signals only calls it (from the handler: it may only do what is
// safe there), so that the program can stop its work in good order; a
// second one ends the process as above.
void RemoveSaveTemporaryFilesOnSignals(void (*firstSignal)(int) = nullptr);

// Whether unnamed temporary files are tried first (the default). Turning
// them off makes every save use a named temporary file, as on file systems
// without them.
void SetUnnamedTemporaryFiles(bool use);
