// The inflater of the image data: one small interface over two back ends,
// ISA-L (several times faster on photographs) and zlib. Compressed text
// keeps using zlib directly.
//
// Both back ends must give the same verdict on every stream. ISA-L's answer
// is trusted only when the image decodes; whenever the ISA-L path fails, the
// reader decodes the image data again with zlib, whose verdict is final (see
// the row reader).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

enum class TInflateBackend { Zlib, Isal };

// Whether this build has the back end.
bool InflateBackendBuiltIn(TInflateBackend Backend);
// ISA-L where built in, unless the environment variable LUMET_INFLATE is
// "zlib" or ISA-L's block decoder cannot be followed (checked once, on a
// tiny stream, at the first load): then zlib, so that no image is read twice.
TInflateBackend DefaultInflateBackend();
// The inflater of the image data and its version, with the reason where it
// is zlib: "ISA-L 2.30", "zlib 1.2.13 (ISA-L hook not in place)".
std::string InflaterDescription();

class TImageInflater {
public:
    enum class TStatus {
        Full,       // the output is full
        NeedInput,  // the input is used up and more output is wanted
        End,        // the compressed stream has ended, its 4-byte checksum read
        Error,      // the stream is corrupt
    };

    virtual ~TImageInflater() = default;
    // The next piece of input; the previous one must be used up.
    virtual void SetInput(const uint8_t* Data, uint32_t Size) = 0;
    // Inflates into Out until it holds Size bytes or no progress is possible
    // without more input; Produced says how many bytes were written.
    virtual TStatus Inflate(uint8_t* Out, uint32_t Size, uint32_t& Produced) = 0;
    // After End: how many bytes of the input given lie beyond the stream.
    virtual uint32_t UnusedInput() const = 0;

    // A fresh zlib stream (header included) on the given back end; raises
    // the platform's out-of-memory error when its state cannot be allocated.
    static std::unique_ptr<TImageInflater> Create(TInflateBackend Backend);
};
