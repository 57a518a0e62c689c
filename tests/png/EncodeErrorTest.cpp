// Refused saves write nothing; a failing stream reaches the caller.
#include "tests/png/EncodeTestSupport.h"

using namespace enc;

namespace {

// Takes the first Limit bytes, then refuses every further byte.
class FailingStream : public TStream {
public:
    explicit FailingStream(size_t limit) : Limit(limit) {}
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void* b, int32_t n) override
    {
        const size_t room = Limit - Data.size();
        const size_t take = std::min(room, static_cast<size_t>(n));
        Data.insert(Data.end(), static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(b) + take);
        return static_cast<int32_t>(take);
    }
    int64_t Seek(int64_t, TSeekOrigin) override { return static_cast<int64_t>(Data.size()); }
    size_t Limit;
    Bytes Data;
};

template <class E>
void ExpectRefused(const std::function<void(TStream&)>& save, const std::string& message)
{
    TMemoryStream s;
    try {
        save(s);
        ADD_FAILURE() << "no exception, expected " << message;
    } catch (const E& e) {
        EXPECT_EQ(e.Message(), message);
    }
    EXPECT_EQ(s.Size(), 0) << message;
}

// A 300 x 200 24-bit image of noise: its image data fills several chunks.
void MakeNoise(TVxPNG& g)
{
    MakeImage(g, 300, 200, 24, 0, [](TGLDImageData& d) {
        uint32_t v = 1;
        for (int32_t y = 0; y < d.Height; ++y)
            for (int32_t i = 0; i < d.Stride; ++i) Row(d, y)[i] = uint8_t((v = v * 1103515245u + 12345u) >> 24);
    });
}


// Saves into streams that fail after each of Limits bytes, after every Step
// bytes from 200 on, and 12 and 1 bytes before the end: each save raises the
// write error having written exactly the file's first bytes.
void ExpectWriteErrorAt(const Bytes& Full, std::vector<size_t> Limits, size_t Step,
                        const std::function<void(TStream&)>& Save)
{
    for (size_t n = 200; n < Full.size(); n += Step) Limits.push_back(n);
    Limits.push_back(Full.size() - 12);
    Limits.push_back(Full.size() - 1);
    for (size_t limit : Limits) {
        SCOPED_TRACE(limit);
        FailingStream s(limit);
        EXPECT_THROW(Save(s), EWriteError);
        EXPECT_EQ(s.Data, Bytes(Full.begin(), Full.begin() + static_cast<ptrdiff_t>(limit)));
    }
}

} // namespace

TEST(EncodeErrors, RefusedBeforeAnyByte)
{
    // Bit counts the storage can hold but PNG cannot express.
    for (int32_t bc : {2, 7, 16, 64}) {
        TVxPNG g;
        MakeImage(g, 4, 3, bc, 0);
        ExpectRefused<EGSVPNG>([&](TStream& s) { g.SaveToStream(s); }, "PNG SaveStream: support BitCount");
    }
    // Rectangles that do not lie inside a 10 x 6 image.
    const int32_t rects[][4] = {{0, 0, -1, 2},  {0, 0, 2, -1},       {-1, 0, 2, 2},        {0, -1, 2, 2},
                                {9, 0, 2, 1},   {0, 5, 1, 2},         {10, 0, 1, 1},        {1, 1, 10, 1},
                                {INT32_MAX, 0, 1, 1}, {0, 0, INT32_MAX, 1}, {INT32_MIN, 0, 1, 1}, {5, 5, INT32_MAX, INT32_MAX}};
    for (const auto& r : rects) {
        SCOPED_TRACE(testing::Message() << r[0] << "," << r[1] << " " << r[2] << "x" << r[3]);
        TVxPNG g;
        MakeImage(g, 10, 6, 24, 0);
        ExpectRefused<EGSVPNG>([&](TStream& s) { g.RectSaveToStream(s, r[0], r[1], r[2], r[3]); },
                               "PNG SaveStream: error param");
    }
    // The largest rectangle that fits is fine.
    TVxPNG g;
    MakeImage(g, 10, 6, 24, 0);
    EXPECT_NO_THROW(Save(g, 9, 5, 1, 1));
    EXPECT_NO_THROW(Save(g, 0, 0, 10, 6));

    g.FInternalDIB->FreeImage();
    ExpectRefused<EGLDCustomDIB>([&](TStream& s) { g.SaveToStream(s); }, "SaveToStream: not Image");
    ExpectRefused<EGLDCustomDIB>([&](TStream& s) { g.RectSaveToStream(s, 0, 0, 1, 1); },
                                 "RectSaveToStream: not Image");
}

TEST(EncodeErrors, PerInchResolutionTooLargeForPerMetreIsAnOverflow)
{
    // Leaving pHYs out would lose the resolution without a word.
    const int32_t sizes[][2] = {{214749, 72}, {72, 214749}, {33554433, 1}, {INT32_MAX, INT32_MAX}, {-214749, 72}};
    for (const auto& r : sizes) {
        SCOPED_TRACE(testing::Message() << r[0] << " x " << r[1] << " per inch");
        TVxPNG g;
        MakeImage(g, 4, 3, 24, 0, [&](TGLDImageData& d) {
            d.UnitSpecifier = 2;
            d.WidthSpecific = r[0];
            d.HeightSpecific = r[1];
        });
        ExpectRefused<EIntOverflow>([&](TStream& s) { g.SaveToStream(s); }, "Integer overflow");
        ExpectRefused<EIntOverflow>([&](TStream& s) { g.RectSaveToStream(s, 1, 1, 2, 2); }, "Integer overflow");
    }
}

TEST(EncodeErrors, WriteErrorReachesTheCallerAtEveryPoint)
{
    // A 24-bit image with text and an IDAT of several chunks, interlaced, so
    // that the stream fails in the signature, in IHDR, in the codec chunk, in
    // text, in every IDAT and in IEND. The sanitizer build shows any buffer or
    // deflate state left behind.
    TVxPNG g;
    MakeNoise(g);
    g.FComment = "$#Title\r\nSea";
    g.FOptions.FSaveInterlace = 1;
    const Bytes full = Save(g);
    ASSERT_GT(full.size(), 3u * 32768u);
    ExpectWriteErrorAt(full, {0, 1, 7, 8, 12, 20, 40, 33 + 40, 33 + 76, 140}, 4999, [&](TStream& s) { g.SaveToStream(s); });
    FailingStream enough(full.size());
    g.SaveToStream(enough);
    EXPECT_EQ(enough.Data, full);
}

TEST(EncodeErrors, WriteErrorOnSeveralThreadsReachesTheCallerAtEveryPoint)
{
    // The same failing-stream table with the image data cut into blocks
    // deflated on three threads: the writer fails while workers compress.
    TVxPNG g;
    MakeNoise(g);
    g.FOptions.FSaveInterlace = 1;
    const TPNGSaveParallel par = Threads(3, 16384);
    const Bytes full = SaveWith(g, par);
    ASSERT_GT(full.size(), 3u * 32768u);
    ASSERT_NE(full, Save(g)) << "not cut into blocks";
    ExpectWriteErrorAt(full, {0, 8, 40, 33 + 76}, 7001, [&](TStream& s) { SaveWith(g, s, par); });
}
